#pragma once

#include <string>
#include <vector>

namespace palisade::cli {

// Edit distance in which a swap of two neighbouring characters counts as one edit, as typing
// mistakes go ("raed" is one from "read").
std::size_t editDistance(const std::string& a, const std::string& b);

// What a mistyped `word` most likely meant among `candidates`: those at the smallest edit distance,
// when it is small for the word's length; else those that begin with it. Empty when none is close.
std::vector<std::string> closestNames(const std::string& word, const std::vector<std::string>& candidates);

// "did you mean 'read'?", "did you mean 'program-id' or 'program-key'?"; empty without names.
std::string didYouMean(const std::vector<std::string>& names);

} // namespace palisade::cli
