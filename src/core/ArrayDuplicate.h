#pragma once

#include <QHashFunctions>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <utility>

namespace ArrayDuplicate {
template <typename T>
concept Hashable = requires(const T &value)
{
    qHash(value);
};
} // namespace ArrayDuplicate

// Drops repeated values from the array in place: the first occurrence of each value stays, in
// its order; later equal values go. Values that can be hashed are remembered in a set; others
// are looked up among the kept ones.
template <typename Array> void removeDuplicates(Array &array)
{
    using Value = typename Array::value_type;
    auto kept = array.begin();
    const auto keep = [&kept](auto it) {
        if (kept != it)
            *kept = std::move(*it);
        ++kept;
    };
    if constexpr (ArrayDuplicate::Hashable<Value>) {
        QSet<Value> seen;
        seen.reserve(qsizetype(std::distance(array.begin(), array.end())));
        for (auto it = array.begin(); it != array.end(); ++it) {
            if (seen.contains(*it))
                continue;
            seen.insert(*it);
            keep(it);
        }
    } else {
        for (auto it = array.begin(); it != array.end(); ++it) {
            if (std::find(array.begin(), kept, *it) == kept)
                keep(it);
        }
    }
    array.erase(kept, array.end());
}
