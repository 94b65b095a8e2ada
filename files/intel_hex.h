#pragma once

#include "files/file_image.h"

#include <string>
#include <string_view>

namespace palisade {

// Intel HEX, the record format device programmers read and write: lines ":LLAAAATT<data>CC" with a
// byte count, an address, a record type, data and a checksum that makes the record's bytes add up
// to zero.
//
// Read: each record's checksum and length are checked; data records (00) give bytes, which must lie
// within 0x00 to 0xBF, each address at most once; addresses not given are gaps. Extended segment (02)
// and extended linear (04) address records are taken while the base they set keeps addresses
// inside the EPROM. Start address records (03, 05) say where a processor would start running a
// program; an EPROM image has no use for them, so they are checked and ignored. The end-of-file
// record (01) is required, so that a file cut short is not taken for an image with gaps, and nothing
// but blank lines may follow it. Any other record type is refused.
ImageParse parseIntelHex(std::string_view text);

// Data records of at most 16 bytes, each within one 16-byte row and holding only given bytes, then
// the end-of-file record; lines end in a line feed.
std::string intelHexText(const FileImage& image);

} // namespace palisade
