/*
 * Offers a medium to the plug-in's factory under one search or both and keeps the driver it makes,
 * with that driver's first volume. The constructor does the work: each offer sets the medium type
 * that selects the search and then asks for a driver, a null driver meaning that the offer was
 * declined. It ends with a volume that has a root entry or it throws, so the accessors use the
 * volume without checking it.
 */
#include "host/session/MediumSession.h"

#include <iterator>

#include "plugin/TarnBlockAccess.h"
#include "tempvmgi/RecordLayout.h"

namespace {

constexpr int32_t kHostValue = 0;  // any value but -1

// What each search reads, in the words of the sentence that nothing was found.
std::string AnchorSearchText() {
    static_assert(std::size(kTempVMGIAnchorSectors) == 2, "two anchors");
    return "the anchor search: anchors at sectors " + std::to_string(kTempVMGIAnchorSectors[0]) +
           " and " + std::to_string(kTempVMGIAnchorSectors[1]) + ", records at " +
           std::to_string(std::size(kTempVMGIFixedSectors)) + " fixed sectors";
}
std::string TrackEndSearchText() {
    return "the track-end search: a record " + std::to_string(kTempVMGITrackEndDistance) +
           " sectors before the end of each track";
}

}  // namespace

MediumSession::MediumSession(PluginLibrary& plugin, HostBlockAccess& medium, SearchMode mode) {
    // The type has to be set before CreateDriver, which takes the medium but no search argument.
    // m_anchorSearch follows the latest offer, so after an accepted one it names the search that
    // succeeded.
    auto offer = [&](bool anchor) {
        medium.SetMediumType(anchor ? kMediumTypeAnchorSearch : 0u);
        m_driver.reset(plugin.CreateDriver(&medium, kHostValue));
        m_anchorSearch = anchor;
        return m_driver != nullptr;
    };
    bool found = false;
    if (mode == SearchMode::Anchor || mode == SearchMode::Auto)
        found = offer(true);
    // Auto comes here only when the anchor offer was declined, so an anchor record wins over one
    // before a track's end.
    if (!found && (mode == SearchMode::TrackEnd || mode == SearchMode::Auto))
        found = offer(false);
    if (!found) {
        std::string searched;
        if (mode != SearchMode::TrackEnd)
            searched += AnchorSearchText();
        if (mode == SearchMode::Auto)
            searched += "; ";
        if (mode != SearchMode::Anchor)
            searched += TrackEndSearchText();
        throw NoRecordingError("no unfinalised recording found on " + medium.Path() +
                               " (searched with " + searched + ")");
    }
    // Only volume 0 is used. A driver without volumes leaves the pointer null, which the check
    // below must see before it asks for the root entry.
    m_volume = m_driver->GetVolumeCount() > 0 ? m_driver->GetVolume(0) : nullptr;
    if (m_volume == nullptr || m_volume->GetRootEntry() == nullptr)
        throw std::runtime_error("the plug-in accepted " + medium.Path() +
                                 " but offers no volume with content");
}

ITarnFSExtTEMPVMGILocation* MediumSession::Location() const {
    // The plug-in's classes are hidden in its library, so their type information is not ours to
    // compare: the type id is what identifies the extension, and type 32 is the location.
    auto* extension = m_volume->FindExtension(TarnFSExt_TEMPVMGILocation);
    if (extension == nullptr || extension->GetType() != TarnFSExt_TEMPVMGILocation)
        return nullptr;
    return static_cast<ITarnFSExtTEMPVMGILocation*>(extension);
}

SearchMode ParseSearchMode(const std::string& text) {
    if (text == "auto")
        return SearchMode::Auto;
    if (text == "anchor")
        return SearchMode::Anchor;
    if (text == "track-end")
        return SearchMode::TrackEnd;
    // The words are matched exactly, so "Auto" or an empty text ends here too.
    throw std::invalid_argument("unknown search mode '" + text +
                                "' (expected auto, anchor or track-end)");
}
