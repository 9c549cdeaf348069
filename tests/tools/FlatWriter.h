#pragma once
// Writes small flatbuffer files for the converter tests, independently of the
// reader under test: each table is laid out as its vtable, then the table, then
// the objects it points to.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fxtest {

class FlatTableWriter {
public:
    template <class T>
    FlatTableWriter& scalar(int field, T value) {
        Field f{field, Kind::Scalar};
        f.bytes.resize(sizeof(T));
        std::memcpy(f.bytes.data(), &value, sizeof(T));
        fields_.push_back(std::move(f));
        return *this;
    }
    template <class T>
    FlatTableWriter& vector(int field, const std::vector<T>& values) {
        Field f{field, Kind::Vector};
        f.count = uint32_t(values.size());
        f.bytes.resize(values.size() * sizeof(T));
        if (!values.empty()) std::memcpy(f.bytes.data(), values.data(), f.bytes.size());
        fields_.push_back(std::move(f));
        return *this;
    }
    FlatTableWriter& string(int field, const std::string& text);
    FlatTableWriter& table(int field, const FlatTableWriter& child);
    FlatTableWriter& tables(int field, const std::vector<FlatTableWriter>& children);

    // The whole file: root offset, 4-byte identifier, then this table.
    std::vector<uint8_t> finish(const char* identifier) const;

private:
    enum class Kind { Scalar, Vector, String, Table, Tables };
    struct Field {
        int id = 0;
        Kind kind = Kind::Scalar;
        std::vector<uint8_t> bytes = {};
        uint32_t count = 0;
        std::vector<FlatTableWriter> children = {};
    };

    size_t write(std::vector<uint8_t>& out) const;

    std::vector<Field> fields_;
};

}  // namespace fxtest
