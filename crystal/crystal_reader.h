// The crystal file reader: fills a Crystal from the crystal file format.
#pragma once

#include "crystal/crystal.h"
#include "text/byte_stream.h"

namespace tilegrid {

enum class CrystalFileStatus {
    Read,          // read as far as its data goes
    ReadFailed,    // a read of the source failed (an I/O error, not its end);
                   // the Crystal must not be used
    TooManyAtoms,  // the atom count exceeds MaxAtoms
};

// Reads a crystal file's bytes from `source` into `crystal`. The content is
// taken on trust: an empty, short or malformed file is Read as far as it
// goes, and every field it does not provide is zero. The data is read
// through a TextSource (text/text_source.h), so that a file that starts
// with a byte-order mark reads as its text.
CrystalFileStatus readCrystal(ByteSource& source, Crystal& crystal);

}  // namespace tilegrid
