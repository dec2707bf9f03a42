#pragma once
#include "entries/TarnFileSystemEntry.h"
#include "plugin/ExtensionCollector.h"

// The base of every entry: supplies the extension slots 3 to 5 and adds RemoveExtension as
// slot 16, right after the interface's destructor. The plug-in never adds an extension to an
// entry, so every entry reports none.
using CEntryExtensionCollector =
    CExtensionCollector<ITarnFileSystemEntry, ITarnFileSystemExtension, TarnFSExtensionsType>;
