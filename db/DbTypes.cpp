#include "DbTypes.h"

#include <string_view>

namespace db {

const char* updateKindName(TUpdateKind kind)
{
    switch (kind) {
    case TUpdateKind::ukModify: return "ukModify";
    case TUpdateKind::ukInsert: return "ukInsert";
    case TUpdateKind::ukDelete: return "ukDelete";
    }
    return "";
}

void Row::becomeStored(const engine::KeyedRow& stored)
{
    key = stored.key;
    pos = RowPos::real(stored.key);
    if (!stored.values.empty())
        values = stored.values;
    old = values;
    status = TUpdateStatus::usUnmodified;
}

namespace {

// Digits in ascending byte order, so that strings of them compare as numbers
// after a point: "V" is 31/62, "0V" is 31/62².
constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int digit(char c) { return int(kDigits.find(c)); }

// A fraction strictly between a and b, where a may be empty (the lowest) and b
// absent (above every fraction). Fractions never end in "0", so that there is
// always one between two of them; the result does not either.
std::string midpoint(std::string_view a, std::optional<std::string_view> b)
{
    if (b) {
        size_t n = 0;
        while (n < b->size() && (n < a.size() ? a[n] : '0') == (*b)[n])
            ++n;
        if (n > 0)
            return std::string(b->substr(0, n)) + midpoint(a.size() > n ? a.substr(n) : std::string_view(),
                                                           b->substr(n));
    }
    const int da = a.empty() ? 0 : digit(a[0]);
    const int db = b && !b->empty() ? digit((*b)[0]) : int(kDigits.size());
    if (db - da > 1)
        return std::string(1, kDigits[size_t((da + db + 1) / 2)]);
    if (b && b->size() > 1)
        return std::string(1, (*b)[0]);
    return std::string(1, kDigits[size_t(da)]) + midpoint(a.empty() ? std::string_view() : a.substr(1), std::nullopt);
}

} // namespace

RowPos RowPos::between(const std::optional<RowPos>& prev, const std::optional<RowPos>& next)
{
    const engine::KeyPos anchor = next ? next->anchor : engine::KeyPos::end();
    const RowPos* lower = prev && prev->anchor == anchor && prev->kind == Kind::New ? &*prev : nullptr;
    const RowPos* upper = next && next->kind == Kind::New ? &*next : nullptr;
    if (!lower && !upper)
        return {anchor, Kind::New, 0, {}};
    if (!lower)
        return {anchor, Kind::New, upper->whole - 1, {}};
    if (!upper || upper->whole - lower->whole > 1)
        return {anchor, Kind::New, lower->whole + 1, {}};
    if (upper->whole != lower->whole)
        return {anchor, Kind::New, lower->whole, midpoint(lower->frac, std::nullopt)};
    // Neighbours that are out of order would leave no room: go above the lower one.
    const std::optional<std::string_view> bound =
        lower->frac < upper->frac ? std::optional<std::string_view>(upper->frac) : std::nullopt;
    return {anchor, Kind::New, lower->whole, midpoint(lower->frac, bound)};
}

} // namespace db
