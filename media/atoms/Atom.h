#pragma once
// The atom pattern, stated once; every atom and table-entry class follows it.
//
// Classes. One class per atom type, named after the type with one capital
// (Mvhd, Tkhd, Stsd), and one per table entry, ending in "Entery"
// (EditListEntery; the data-reference entry is DrefEntry). No atom class
// derives from another. Fields are public members with the format's names, in
// layout order, each with its own width; `size` and `type` (the
// four-character code as the number whose big-endian bytes are its
// characters, vr::be::fourcc("mvhd")) come first, then `version_Flag` for a
// full atom. A field with a side effect is private behind a getter and a
// setter (Mvhd::setDuration). Children are std::shared_ptr members named
// after the child type in lower case (mdia, minf, stbl); tables are
// std::vector of plain entry values (entries are never shared).
//
// Parse. `static std::shared_ptr<T> initXXXXWithBytes(const uint8_t* bytes,
// uint64_t size)` (the code in capitals; entries use a short form,
// initELEnteryWithBytes). The bytes belong to the caller and are valid only
// during the call; an atom that needs some later keeps a copy. A null pointer
// reads nothing. The result is null only where the atom's own file says so.
// Reads go through vr::AtomReader:
//   - a fixed field beyond the given bytes is not read and keeps 0 (every field
//     starts at 0); a layout is never compared with the declared size;
//   - a child atom or table entry that does not lie wholly inside its parent
//     is not taken (AtomReader::childAt, AtomReader::wholeEntries);
//   - a table keeps its declared `numberOfEntries` but holds only the entries
//     that were read; a count from the file never sizes an allocation alone;
//   - values are taken as they stand: no type, version or flags are checked
//     unless the atom says otherwise.
// A container hands each child exactly the child's declared bytes (a span of
// its own bytes that the child may not read beyond).
//
// Entries. A table entry is a plain value (copyable, never null); its parse
// and builders are static functions returning the value
// (`static EditListEntery initELEnteryWithBytes(const uint8_t*, uint64_t)`).
//
// Build. `static std::shared_ptr<T> initXXXXWith...(values)` (Vmhd::init() for
// the default forms) sets `type`, `version_Flag` and every field, serialises at
// once into `writeableData`, and always yields an object.
//
// Serialise. `convertSelfToData()` returns fresh bytes; the `create...` forms
// (createWriteableData and the classes' other spellings) store them in
// `writeableData`. Serialisers use vr::AtomWriter: `size`, `type`, then the own
// fields big-endian in layout order, then the cached `writeableData` of each
// present child in the parent's fixed order (an absent child adds nothing),
// or, for a table, its header and the bytes of its entries. The size word
// written is always the number of bytes written, and whoever stores a
// serialisation sets `size` from it, so a parent summing its children's
// `size` fields counts exactly the bytes it writes. A field changed later
// does not refresh `writeableData` by itself (only a new serialisation does),
// except where an atom says otherwise (Mvhd/Tkhd duration).
//
// Navigate. vr::path(root, &Trak::mdia, &Mdia::mdhd, &Mdhd::timescale): an
// absent link yields no object, and a number read from no object is 0.

#include "media/ByteOrder.h"
#include "media/atoms/AtomPath.h"
#include "media/atoms/AtomReader.h"
#include "media/atoms/AtomWriter.h"
