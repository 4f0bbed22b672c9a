// Sparkplug B payloads as plain values, and their protobuf encoding. Pure: bytes in and out, no
// I/O. The only file that sees the generated protobuf classes is payload.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sparkplug {

// The datatypes this node sends or takes, with their published numbers.
enum class DataType : uint32_t {
    kUnknown = 0,
    kInt8 = 1,
    kInt16 = 2,
    kInt32 = 3,
    kInt64 = 4,
    kUInt8 = 5,
    kUInt16 = 6,
    kUInt32 = 7,
    kUInt64 = 8,
    kFloat = 9,
    kDouble = 10,
    kBoolean = 11,
    kString = 12,
    kText = 14,
};
const char* DataTypeName(DataType type);

// A value as it travels: which field carries it is the wire's fact (int_value for integers of
// up to 32 bits, long_value for 64, float, double, boolean, string); what it means is the
// datatype's.
struct IntField {
    uint32_t bits = 0;
    bool operator==(const IntField&) const = default;
};
struct LongField {
    uint64_t bits = 0;
    bool operator==(const LongField&) const = default;
};
using Value = std::variant<std::monostate, IntField, LongField, float, double, bool, std::string>;

struct Property {
    std::string key;
    DataType type = DataType::kString;
    Value value;
};

struct Metric {
    std::optional<std::string> name;
    std::optional<uint64_t> alias;
    std::optional<uint64_t> timestamp;
    std::optional<DataType> datatype;
    bool isHistorical = false;
    bool isNull = false;
    Value value;  // monostate when none was sent (is_null, or a field this node does not read)
    std::vector<Property> properties;
};

struct Payload {
    std::optional<uint64_t> timestamp;
    std::optional<uint64_t> seq;
    std::vector<Metric> metrics;
};

std::string Encode(const Payload& payload);

struct Decoded {
    std::optional<Payload> payload;
    std::string problem;  // why the bytes are no Sparkplug B payload
};
Decoded Decode(std::string_view bytes);

// The value for `type`, from a number the driver read (digital: 0 or 1). Signed integers of up
// to 32 bits travel in the 32-bit field as their two's complement bits, as every Sparkplug B
// host reads them.
Value ValueOf(DataType type, double number);
// The number a metric carries, read as its datatype says; nothing when the field does not fit
// the datatype (an Int16 in a float field, a string...).
std::optional<double> NumberOf(DataType type, const Value& value);

}  // namespace sparkplug
