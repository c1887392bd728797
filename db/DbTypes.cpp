#include "DbTypes.h"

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

RowPos RowPos::between(const std::optional<RowPos>& prev, const std::optional<RowPos>& next)
{
    const int64_t anchor = next ? next->anchor : End;
    const double upper = next ? next->rank : 0.0;
    if (prev && prev->anchor == anchor)
        return {anchor, (prev->rank + upper) / 2};
    return {anchor, upper - 1};
}

} // namespace db
