#pragma once
// The tool's calls into the export: the Matroska remux built into the tool
// (export/RemuxEntry.h), and the export module (export/ExportModule.h) of the pictures loaded;
// each entry called with the tool's reader, its warnings and its failures kept on this side of
// the boundary, where they are thrown again once the entry has returned.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/ExportModuleLibrary.h"

namespace tool {

// Fills the buffer with up to size bytes of a title's program stream; returns 0 at its end.
using StreamReader = std::function<size_t(uint8_t* buffer, size_t size)>;
// How many bytes of the stream were read before each place where it leaves sectors out, in
// order (TitleStream::Lost); called after the reader, on its thread.
using StreamGaps = std::function<std::vector<uint64_t>()>;

// The export module, loaded from beside the plug-in. Throws ToolError with the loader's
// sentence, and hint after it in parentheses when it is not empty.
std::unique_ptr<ExportModuleLibrary> LoadExportModule(const std::string& hint);

// The title remuxed into Matroska at path (see export/MatroskaRemux.h), discName in the file's
// title; gaps may be empty when the stream leaves nothing out. What the reader, gaps or the
// warnings throw is thrown here once the remux has returned; its own failures as ToolError.
void RemuxToMatroska(const StreamReader& read, const std::string& path,
                     const std::string& finalName, const dvdtitles::Title& title,
                     const std::string& discName, const StreamGaps& gaps = StreamGaps());

// The title's picture (see export/TitlePicture.h) at atMs, or pictures::kDefaultAt; nullopt
// with *why set ("the title's program stream holds no video") when the title has none. What
// the reader throws is thrown here.
std::optional<pictures::Picture> PictureOfTitle(const exportmodule::Interface& module,
                                                const StreamReader& read,
                                                const dvdtitles::Title& title, int64_t atMs,
                                                std::string* why);

// A PNG file's bytes: the contact sheet of the cells, or one picture. Throws ToolError naming
// shownPath when the module cannot make them.
std::vector<uint8_t> ContactSheetPng(const exportmodule::Interface& module,
                                     const std::vector<pictures::SheetCell>& cells,
                                     const std::string& shownPath);
std::vector<uint8_t> PicturePng(const exportmodule::Interface& module,
                                const pictures::Picture& picture, const std::string& shownPath);

}  // namespace tool
