#pragma once
// Offers a medium to the plug-in as the host application does, and keeps what it returns.

#include <memory>
#include <stdexcept>
#include <string>

#include "host/io/HostError.h"
#include "host/medium/HostBlockAccess.h"
#include "host/session/PluginLibrary.h"
#include "plugin/TarnInterfaces.h"
#include "plugin/TarnObject.h"

enum class SearchMode { Auto, Anchor, TrackEnd };

// The medium holds no temporary VMGI that the plug-in recognises.
class NoRecordingError : public HostError {
public:
    using HostError::HostError;
};

// The driver the plug-in made for the medium, and its volume.
class MediumSession {
public:
    // Offers the medium with the anchor search (Anchor), the track-end search (TrackEnd), or
    // the anchor search first and then the track-end search (Auto). Throws NoRecordingError
    // naming what was searched when the factory declines every offer.
    MediumSession(PluginLibrary& plugin, HostBlockAccess& medium, SearchMode mode);
    MediumSession(const MediumSession&) = delete;
    MediumSession& operator=(const MediumSession&) = delete;

    ITarnFileSystemVolume* Volume() const { return m_volume; }
    ITarnFileSystemEntry* Root() const { return m_volume->GetRootEntry(); }
    // Whether the anchor search found the record; else the track-end search did.
    bool AnchorSearch() const { return m_anchorSearch; }
    // "anchor" or "track-end": the search that found the record.
    const char* SearchName() const { return m_anchorSearch ? "anchor" : "track-end"; }
    // The volume's location extension, or null when the plug-in publishes none.
    ITarnFSExtTEMPVMGILocation* Location() const;

private:
    TarnPtr<ITarnMediumDriver> m_driver;
    ITarnFileSystemVolume* m_volume = nullptr;
    bool m_anchorSearch = false;
};

SearchMode ParseSearchMode(const std::string& text);  // throws std::invalid_argument
