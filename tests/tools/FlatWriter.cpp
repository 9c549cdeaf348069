/*
 * Turns a tree of table writers into flatbuffer bytes. The field methods only record encoded
 * values or copies of child writers, so a child changed after it was added does not affect its
 * parent. finish() reserves the header and calls write(), which recurses through the children and
 * returns where each table landed, so that the caller can fill in the offset. Positions are kept
 * as indices, since the buffer may move as it grows.
 */
#include "tests/tools/FlatWriter.h"

#include <algorithm>

namespace fxtest {

namespace {

void align(std::vector<uint8_t>& out, size_t alignment) {
    while (out.size() % alignment) out.push_back(0);
}

// The range from pos must already lie inside out, since this never grows it.
template <class T>
void put(std::vector<uint8_t>& out, size_t pos, T value) {
    std::memcpy(out.data() + pos, &value, sizeof(T));
}

template <class T>
void append(std::vector<uint8_t>& out, T value) {
    out.resize(out.size() + sizeof(T));
    put(out, out.size() - sizeof(T), value);
}

}  // namespace

FlatTableWriter& FlatTableWriter::string(int field, const std::string& text) {
    Field f{field, Kind::String};
    f.bytes.assign(text.begin(), text.end());
    // The count leaves out the terminating zero that write() adds.
    f.count = uint32_t(text.size());
    fields_.push_back(std::move(f));
    return *this;
}

FlatTableWriter& FlatTableWriter::table(int field, const FlatTableWriter& child) {
    Field f{field, Kind::Table};
    f.children.push_back(child);
    fields_.push_back(std::move(f));
    return *this;
}

FlatTableWriter& FlatTableWriter::tables(int field, const std::vector<FlatTableWriter>& children) {
    Field f{field, Kind::Tables};
    f.children = children;
    fields_.push_back(std::move(f));
    return *this;
}

size_t FlatTableWriter::write(std::vector<uint8_t>& out) const {
    int maxId = -1;
    for (const Field& f : fields_) maxId = std::max(maxId, f.id);
    // Sized by the highest id, not by the number of fields: ids 0 and 2 give 4 + 2 * 3 = 10 bytes.
    size_t vtableSize = 4 + 2 * size_t(maxId + 1);

    // Inline slots: 4 bytes for offsets and small scalars, 8 for 64-bit ones.
    std::vector<size_t> slot(fields_.size());
    size_t inlineSize = 4;
    for (size_t i = 0; i < fields_.size(); ++i) {
        slot[i] = inlineSize;
        inlineSize += fields_[i].kind == Kind::Scalar && fields_[i].bytes.size() == 8 ? 8 : 4;
    }

    while ((out.size() + vtableSize) % 4) out.push_back(0);
    // The padding came before the vtable so that the table right after it is 4-byte aligned: at
    // size 8 with a 10-byte vtable, two zeros put the vtable at 10 and the table at 20.
    size_t vtable = out.size();
    // Ids without a field keep a zero entry, which marks them as absent.
    out.resize(vtable + vtableSize, 0);
    put<uint16_t>(out, vtable, uint16_t(vtableSize));
    put<uint16_t>(out, vtable + 2, uint16_t(inlineSize));
    for (size_t i = 0; i < fields_.size(); ++i)
        put<uint16_t>(out, vtable + 4 + 2 * size_t(fields_[i].id), uint16_t(slot[i]));

    size_t table = out.size();
    out.resize(table + inlineSize, 0);
    put<int32_t>(out, table, int32_t(table - vtable));
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].kind == Kind::Scalar)
            std::memcpy(out.data() + table + slot[i], fields_[i].bytes.data(), fields_[i].bytes.size());

    // Children follow, each offset pointing forward from its own slot.
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        size_t at = table + slot[i];
        switch (f.kind) {
        case Kind::Scalar:
            break;
        case Kind::Vector:
        case Kind::String: {
            align(out, 4);
            // Taken after aligning and before the count is appended, so the offset leads to the
            // count.
            put<uint32_t>(out, at, uint32_t(out.size() - at));
            append<uint32_t>(out, f.count);
            out.insert(out.end(), f.bytes.begin(), f.bytes.end());
            if (f.kind == Kind::String) out.push_back(0);
            break;
        }
        case Kind::Table: {
            size_t child = f.children[0].write(out);
            put<uint32_t>(out, at, uint32_t(child - at));
            break;
        }
        case Kind::Tables: {
            align(out, 4);
            put<uint32_t>(out, at, uint32_t(out.size() - at));
            append<uint32_t>(out, uint32_t(f.children.size()));
            size_t slots = out.size();
            // All slots are reserved before any child is written, which keeps them contiguous.
            out.resize(slots + 4 * f.children.size(), 0);
            for (size_t c = 0; c < f.children.size(); ++c) {
                size_t child = f.children[c].write(out);
                put<uint32_t>(out, slots + 4 * c, uint32_t(child - (slots + 4 * c)));
            }
            break;
        }
        }
    }
    return table;
}

std::vector<uint8_t> FlatTableWriter::finish(const char* identifier) const {
    std::vector<uint8_t> out(8, 0);
    std::memcpy(out.data() + 4, identifier, 4);
    size_t root = write(out);
    put<uint32_t>(out, 0, uint32_t(root));
    return out;
}

}  // namespace fxtest
