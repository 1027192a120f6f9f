#include "cli/strategy.h"

#include "platform/sysctl.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace aeridon {
namespace {

constexpr const char* modelSetting = "hw.model";
constexpr std::string_view unknownModel = "unknown";

// Lower-cases ASCII letters only. The table below is pure ASCII, and no other character
// lower-cases to an ASCII letter of it, so full Unicode case mapping (and UTF-8 decoding, which
// keeps every ASCII byte) would classify every model the same.
std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

} // namespace

std::optional<std::string> lookUpModel() {
    std::size_t length = 0;
    // Only the length matters here; the return code is not consulted.
    sysctlbyname(modelSetting, nullptr, &length, nullptr, 0);
    if (length < 1) {
        return std::nullopt;
    }
    std::vector<char> buffer(length, '\0');
    if (sysctlbyname(modelSetting, buffer.data(), &length, nullptr, 0) != 0) {
        return std::nullopt;
    }
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    return std::string(buffer.begin(), end);
}

std::string modelOrUnknown(const std::optional<std::string>& model) {
    return model.value_or(std::string(unknownModel));
}

std::string readModel() {
    return modelOrUnknown(lookUpModel());
}

StrategyChoice chooseStrategy(std::string_view model) {
    const std::string m = lowerAscii(model);
    const auto contains = [&m](std::string_view part) { return m.find(part) != std::string::npos; };
    // The first matching rule wins. Mac16 machines and the Mac15,13/14 and Mac15,3 models take
    // mode writes directly; the other Mac14 and Mac15 models need the unlock. Each rule's words
    // are what `doctor` shows.
    constexpr std::string_view unlockRule = "Mac14 and Mac15 models other than the direct ones";
    if (m.starts_with("mac16,")) {
        return {FanWriteStrategy::direct, "Mac16 models"};
    }
    if (contains("mac15,13") || contains("mac15,14")) {
        return {FanWriteStrategy::direct, "Mac15,13 and Mac15,14"};
    }
    if (m.starts_with("mac14,")) {
        return {FanWriteStrategy::ftstUnlock, unlockRule};
    }
    if (m.starts_with("mac15,")) {
        return contains("mac15,3") ? StrategyChoice{FanWriteStrategy::direct,
                                                    "Mac15 models whose name holds Mac15,3"}
                                   : StrategyChoice{FanWriteStrategy::ftstUnlock, unlockRule};
    }
    return {FanWriteStrategy::direct, "every other model, such as Intel Macs and the first Apple "
                                      "Silicon ones"};
}

FanWriteStrategy classifyModel(std::string_view model) {
    return chooseStrategy(model).strategy;
}

FanWriteStrategy chooseFanWriteStrategy() {
    return classifyModel(readModel());
}

} // namespace aeridon
