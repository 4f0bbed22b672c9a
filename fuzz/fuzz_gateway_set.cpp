// Write requests to the gateway: any payload, retained or not, for an analog or digital tag,
// writable or not, parses and is vetted without a crash. A request taken has a finite value (0
// or 1 for a digital tag), came from at most 1024 bytes and was neither retained nor for a tag
// that is not writable; one refused says why. The same id is never taken twice.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway/set_request.h"

namespace {

void Require(bool condition, const char* what, const std::string& detail) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_gateway_set: %s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool digital = flags & 1, retained = flags & 2, writable = flags & 4;

    korvelgw::SetParse parsed = korvelgw::ParseSetPayload(payload, digital);
    if (parsed.request) {
        double value = parsed.request->value;
        Require(std::isfinite(value), "a value that is not finite", payload);
        Require(!digital || value == 0 || value == 1, "a digital value other than 0 or 1", payload);
        Require(payload.size() <= korvelgw::kMaxSetPayload, "a payload beyond the bound", payload);
        Require(parsed.request->id.is_null() || parsed.request->id.is_string(),
                "an id of another type", payload);
    } else {
        Require(!parsed.refusal.empty(), "a refusal without a reason", payload);
    }

    korvelgw::IdMemory ids;
    korvelgw::WriteTarget target{writable, digital, [](double v) -> std::optional<std::string> {
                                     if (v < -32768 || v > 32767) return std::string("outside I16");
                                     return std::nullopt;
                                 }};
    auto now = korvelgw::WallClock::time_point(std::chrono::seconds(1'800'000'000));
    korvelgw::SetMessage message{payload, retained, "c/t"};
    for (int round = 0; round < 2; ++round) {
        korvelgw::Vetting vetting =
            korvelgw::VetSetRequest(message, &target, now, std::chrono::seconds(10), ids);
        if (!vetting.accepted) {
            Require(!vetting.reason.empty(), "refused without a reason", payload);
            continue;
        }
        Require(!retained && writable, "took a retained request or one for a read-only tag",
                payload);
        Require(digital || (vetting.accepted->value >= -32768 && vetting.accepted->value <= 32767),
                "took a value outside the range", payload);
        Require(round == 0 || vetting.accepted->id.is_null(), "took the same id twice", payload);
    }
    return 0;
}
