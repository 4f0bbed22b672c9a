/*
 * Converts payloads between plain structs and Sparkplug B protobuf bytes, and numbers between
 * doubles and typed value fields. Encode fills the generated message through PutMetric, which
 * passes metric and property values alike to PutValue. Decode parses the bytes, rebuilds the
 * metrics through TakeMetric and returns either a payload or a problem text. ValueOf and NumberOf
 * are the numeric pair: the first picks field and bits for a datatype, the second reads them back
 * and gives nothing when field and datatype disagree. No state is kept between calls.
 */
#include "sparkplug/payload.h"

#include <cmath>
#include <limits>

#include "sparkplug/sparkplug_b.pb.h"

namespace sparkplug {
namespace {

// Sets the value fields shared by metrics and property values (their setters differ in name
// only through the generated class).
template <typename Proto>
void PutValue(Proto& out, const Value& value) {
    // A monostate matches none of the branches, so no value field is set and the reader gets a
    // monostate back.
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, IntField>) {
                out.set_int_value(v.bits);
            } else if constexpr (std::is_same_v<T, LongField>) {
                out.set_long_value(v.bits);
            } else if constexpr (std::is_same_v<T, float>) {
                out.set_float_value(v);
            } else if constexpr (std::is_same_v<T, double>) {
                out.set_double_value(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out.set_boolean_value(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.set_string_value(v);
            }
        },
        value);
}

// The oneof's active case picks the alternative, so the integer width on the wire survives as
// IntField or LongField. A case not listed here, or no value at all, becomes monostate rather than
// an error.
Value MetricValue(const korvelspb::Metric& m) {
    switch (m.value_case()) {
        case korvelspb::Metric::kIntValue:
            return IntField{m.int_value()};
        case korvelspb::Metric::kLongValue:
            return LongField{m.long_value()};
        case korvelspb::Metric::kFloatValue:
            return m.float_value();
        case korvelspb::Metric::kDoubleValue:
            return m.double_value();
        case korvelspb::Metric::kBooleanValue:
            return m.boolean_value();
        case korvelspb::Metric::kStringValue:
            return m.string_value();
        default:
            return std::monostate{};
    }
}

Value PropertyValueOf(const korvelspb::PropertyValue& p) {
    switch (p.value_case()) {
        case korvelspb::PropertyValue::kIntValue:
            return IntField{p.int_value()};
        case korvelspb::PropertyValue::kLongValue:
            return LongField{p.long_value()};
        case korvelspb::PropertyValue::kFloatValue:
            return p.float_value();
        case korvelspb::PropertyValue::kDoubleValue:
            return p.double_value();
        case korvelspb::PropertyValue::kBooleanValue:
            return p.boolean_value();
        case korvelspb::PropertyValue::kStringValue:
            return p.string_value();
        default:
            return std::monostate{};
    }
}

// Absent optionals are left unset instead of being written as zero, so the receiver can tell a
// missing alias or timestamp from a zero one.
void PutMetric(korvelspb::Metric& out, const Metric& metric) {
    if (metric.name) out.set_name(*metric.name);
    if (metric.alias) out.set_alias(*metric.alias);
    if (metric.timestamp) out.set_timestamp(*metric.timestamp);
    if (metric.datatype) out.set_datatype(static_cast<uint32_t>(*metric.datatype));
    if (metric.isHistorical) out.set_is_historical(true);
    // The null flag wins over whatever the value holds: a null metric goes out without a value
    // field.
    if (metric.isNull) {
        out.set_is_null(true);
    } else {
        PutValue(out, metric.value);
    }
    if (!metric.properties.empty()) {
        // Keys and values are two parallel lists matched by position, so each pass must add
        // exactly one entry to both.
        korvelspb::PropertySet* set = out.mutable_properties();
        for (const Property& property : metric.properties) {
            set->add_keys(property.key);
            korvelspb::PropertyValue* value = set->add_values();
            value->set_type(static_cast<uint32_t>(property.type));
            PutValue(*value, property.value);
        }
    }
}

// Reports trouble through `problem` and still returns a metric; the caller has to check the text
// before using the result.
Metric TakeMetric(const korvelspb::Metric& m, std::string& problem) {
    Metric metric;
    if (m.has_name()) metric.name = m.name();
    if (m.has_alias()) metric.alias = m.alias();
    if (m.has_timestamp()) metric.timestamp = m.timestamp();
    // The enum has a fixed uint32_t base, so a number without an enumerator is still a valid
    // DataType. It is kept as sent, and the switches over DataType handle it in their default
    // branch.
    if (m.has_datatype()) metric.datatype = static_cast<DataType>(m.datatype());
    metric.isHistorical = m.is_historical();
    metric.isNull = m.is_null();
    metric.value = MetricValue(m);
    if (m.has_properties()) {
        const korvelspb::PropertySet& set = m.properties();
        // Unequal lists cannot be paired reliably. The loop below stops at the shorter one to stay
        // in bounds, and Decode then discards the whole payload because `problem` is set.
        if (set.keys_size() != set.values_size()) {
            problem = "a property set with " + std::to_string(set.keys_size()) + " keys and " +
                      std::to_string(set.values_size()) + " values";
        }
        for (int i = 0; i < std::min(set.keys_size(), set.values_size()); ++i) {
            metric.properties.push_back({set.keys(i), static_cast<DataType>(set.values(i).type()),
                                         PropertyValueOf(set.values(i))});
        }
    }
    return metric;
}

}  // namespace

// Datatypes taken from the wire may lie outside the enum; those get "Unknown", so the result is
// never null.
const char* DataTypeName(DataType type) {
    switch (type) {
        case DataType::kInt8:
            return "Int8";
        case DataType::kInt16:
            return "Int16";
        case DataType::kInt32:
            return "Int32";
        case DataType::kInt64:
            return "Int64";
        case DataType::kUInt8:
            return "UInt8";
        case DataType::kUInt16:
            return "UInt16";
        case DataType::kUInt32:
            return "UInt32";
        case DataType::kUInt64:
            return "UInt64";
        case DataType::kFloat:
            return "Float";
        case DataType::kDouble:
            return "Double";
        case DataType::kBoolean:
            return "Boolean";
        case DataType::kString:
            return "String";
        case DataType::kText:
            return "Text";
        default:
            return "Unknown";
    }
}

std::string Encode(const Payload& payload) {
    korvelspb::Payload out;
    if (payload.timestamp) out.set_timestamp(*payload.timestamp);
    if (payload.seq) out.set_seq(*payload.seq);
    out.mutable_metrics()->Reserve(static_cast<int>(payload.metrics.size()));
    for (const Metric& metric : payload.metrics) PutMetric(*out.add_metrics(), metric);
    return out.SerializeAsString();
}

// Exactly one outcome is filled in: `payload` on success, `problem` on failure. An empty input
// parses as a message without fields and gives a payload with no metrics.
Decoded Decode(std::string_view bytes) {
    Decoded out;
    // ParseFromArray takes its length as an int; a larger size would change in the cast below.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        out.problem = "the payload is too large";
        return out;
    }
    korvelspb::Payload in;
    if (!in.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        out.problem = "the payload is not a Sparkplug B payload (protobuf)";
        return out;
    }
    Payload payload;
    if (in.has_timestamp()) payload.timestamp = in.timestamp();
    if (in.has_seq()) payload.seq = in.seq();
    payload.metrics.reserve(static_cast<size_t>(in.metrics_size()));
    for (const korvelspb::Metric& m : in.metrics()) {
        payload.metrics.push_back(TakeMetric(m, out.problem));
        // Stops at the first bad metric. The payload is still local here, so the caller sees only
        // the problem and no partial metric list.
        if (!out.problem.empty()) return out;
    }
    out.payload = std::move(payload);
    return out;
}

Value ValueOf(DataType type, double number) {
    // A number the type cannot hold (none should come from the driver) is sent as no value
    // rather than as a wrapped one.
    auto fits = [number](double low, double high) {
        return std::isfinite(number) && number >= low && number <= high;
    };
    switch (type) {
        case DataType::kInt8:
        case DataType::kInt16:
        case DataType::kInt32:
            if (!fits(-2147483648.0, 2147483647.0)) return std::monostate{};
            // The step through int32_t drops the fraction toward zero and keeps the sign bits:
            // -2.7 becomes -2, then 4294967294. Casting a negative double straight to an unsigned
            // type would be undefined.
            return IntField{static_cast<uint32_t>(static_cast<int32_t>(number))};
        case DataType::kUInt8:
        case DataType::kUInt16:
        case DataType::kUInt32:
            if (!fits(0, 4294967295.0)) return std::monostate{};
            return IntField{static_cast<uint32_t>(number)};
        case DataType::kInt64:
            // The bounds sit a little inside the 64-bit range. The largest int64_t has no exact
            // double and rounds up to 2^63, which would pass a check against it and then overflow
            // the cast.
            if (!fits(-9.2e18, 9.2e18)) return std::monostate{};
            return LongField{static_cast<uint64_t>(static_cast<int64_t>(number))};
        case DataType::kUInt64:
            // As for Int64, the bound stays below 2^64 so that the cast is defined for every
            // number let through.
            if (!fits(0, 1.8e19)) return std::monostate{};
            return LongField{static_cast<uint64_t>(number)};
        case DataType::kFloat:
            return static_cast<float>(number);
        case DataType::kDouble:
            return number;
        case DataType::kBoolean:
            return number != 0;
        default:
            return std::monostate{};
    }
}

namespace {

// A signed integer of `width` bits from an int_value: its own two's complement, or the 32-bit
// one of a negative value (both are in use).
std::optional<double> SignedOf(uint32_t bits, int width) {
    // Handled first because shifting 1u by 32 below would be undefined.
    if (width == 32) return static_cast<double>(static_cast<int32_t>(bits));
    uint32_t span = 1u << width;
    if (bits < span) {
        // Short form: for width 8 the span is 256, so 200 gives 200 - 256 = -56, while 127 stays
        // 127.
        return bits >= span / 2 ? static_cast<double>(bits) - span : static_cast<double>(bits);
    }
    auto wide = static_cast<int32_t>(bits);
    // Sign-extended form: for width 8, 0xFFFFFFC8 reads as -56 and is taken, since it is not below
    // -128. A plain 300 is neither form and gives nothing.
    if (wide < 0 && wide >= -static_cast<int32_t>(span / 2)) return static_cast<double>(wide);
    return std::nullopt;
}

}  // namespace

// Both the variant alternative and the range must suit the datatype; nothing is converted between
// fields. An Int64 held in an IntField gives nothing, even if the number itself would fit.
std::optional<double> NumberOf(DataType type, const Value& value) {
    const auto* whole = std::get_if<IntField>(&value);
    const auto* longWhole = std::get_if<LongField>(&value);
    switch (type) {
        case DataType::kInt8:
            return whole ? SignedOf(whole->bits, 8) : std::nullopt;
        case DataType::kInt16:
            return whole ? SignedOf(whole->bits, 16) : std::nullopt;
        case DataType::kInt32:
            return whole ? SignedOf(whole->bits, 32) : std::nullopt;
        case DataType::kUInt8:
            // Unsigned types have one form only, so bits above the type's width are refused rather
            // than masked off.
            if (whole && whole->bits <= 0xFF) return whole->bits;
            return std::nullopt;
        case DataType::kUInt16:
            if (whole && whole->bits <= 0xFFFF) return whole->bits;
            return std::nullopt;
        case DataType::kUInt32:
            if (whole) return whole->bits;
            return std::nullopt;
        case DataType::kInt64:
            // The cast to int64_t restores the sign before widening. A double holds whole numbers
            // exactly only up to 2^53, so larger magnitudes may come back rounded.
            if (longWhole) return static_cast<double>(static_cast<int64_t>(longWhole->bits));
            return std::nullopt;
        case DataType::kUInt64:
            if (longWhole) return static_cast<double>(longWhole->bits);
            return std::nullopt;
        case DataType::kFloat:
            if (const auto* f = std::get_if<float>(&value)) return *f;
            return std::nullopt;
        case DataType::kDouble:
            if (const auto* d = std::get_if<double>(&value)) return *d;
            return std::nullopt;
        case DataType::kBoolean:
            if (const auto* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace sparkplug
