// The readers whose libraries cost every program a lot at start-up (PDF through poppler, SVG
// through librsvg, HEIF through libheif, camera raw through LibRaw: together some fifty shared
// libraries; TIFF through libtiff, which brings six codecs' libraries) live in loadable modules,
// opened the first time a file needs one. Their signatures stay here, so detecting a format,
// listing the formats and their MIME types never loads one.
//
// A module's only entry point is a C function, pixmora_reader_NAME (PIXMORA_READER_ENTRY), that
// gives its decoder when the module was built from the same version as the program. Modules are
// looked for only beside the running program: in the build tree for a program of the build tree,
// else in the installed lib/pixmora folder relative to the program's own folder, never by a path
// from the environment or the current directory, so that no file or setting chooses what code
// runs. A build with PIXMORA_READER_MODULES off links the same readers into the programs.
#pragma once

#include <cstring>
#include <string>

#include "io/decoder.h"
#include "io/format_decoder.h"

namespace pixmora {

// The signatures of the module readers' formats.
bool LooksLikeTiff(TPxBytes Data);
bool LooksLikePdf(TPxBytes Data);
bool LooksLikeSvg(TPxBytes Data);
bool LooksLikeHeif(TPxBytes Data);
// Raw files have no signature of their own (most are TIFF structures, which the TIFF reader
// claims first): only the ones LibRaw knows by a signature of theirs.
bool LooksLikeCameraRaw(TPxBytes Data);

// The folder the reader modules are opened from ("" when the program's own file is not known). A
// format whose module cannot be opened fails to read with "<Format>: reader not available: <the
// loader's reason>".
std::string ReaderModuleFolder();

}  // namespace pixmora

using TPxReaderEntry = const pixmora::TPxFormatDecoder* (*)(const char* Version);

// Defines module Name's entry point, which gives a DecoderClass when the program asking is of the
// same version (the decoder's interface is C++ and changes with the program).
#define PIXMORA_READER_ENTRY(Name, DecoderClass)                                                            \
  extern "C" __attribute__((visibility("default"))) const pixmora::TPxFormatDecoder* pixmora_reader_##Name( \
      const char* Version) {                                                                                \
    if (Version == nullptr || std::strcmp(Version, PIXMORA_READER_VERSION) != 0) return nullptr;            \
    static const DecoderClass decoder;                                                                      \
    return &decoder;                                                                                        \
  }
