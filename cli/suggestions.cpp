#include "cli/suggestions.h"

#include <algorithm>
#include <limits>

namespace palisade::cli {

std::size_t editDistance(const std::string& a, const std::string& b) {
    // Rows i-2, i-1 and i of the distance table between the prefixes of a and b.
    std::vector<std::size_t> before(b.size() + 1);
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

std::vector<std::string> closestNames(const std::string& word, const std::vector<std::string>& candidates) {
    if (word.empty()) {
        return {};
    }
    // A distance of at most 2, and under half the word: "lst" is "list", "x" is nothing.
    std::size_t best = std::numeric_limits<std::size_t>::max();
    std::vector<std::string> names;
    for (const auto& candidate : candidates) {
        const std::size_t distance = editDistance(word, candidate);
        if (distance > 2 || 2 * distance >= word.size() || distance > best) {
            continue;
        }
        if (distance < best) {
            best = distance;
            names.clear();
        }
        if (std::find(names.begin(), names.end(), candidate) == names.end()) {
            names.push_back(candidate);
        }
    }
    if (!names.empty() || word.size() < 2) {
        return names;
    }
    for (const auto& candidate : candidates) {
        if (candidate.rfind(word, 0) == 0 &&
            std::find(names.begin(), names.end(), candidate) == names.end()) {
            names.push_back(candidate);
        }
    }
    return names;
}

std::string didYouMean(const std::vector<std::string>& names) {
    if (names.empty()) {
        return {};
    }
    std::string text = "did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += i + 1 == names.size() ? " or " : ", ";
        }
        text += "'" + names[i] + "'";
    }
    return text + "?";
}

} // namespace palisade::cli
