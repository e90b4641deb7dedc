#include "codec/adaptive/AdaptiveModels.h"

#include "codec/adaptive/AdaptiveInitial.h"

#include <cstring>

namespace adaptive {

Models::Models()
{
    static_assert(sizeof(Models) == sizeof(kInitialProbabilities), "one probability a context");
    std::memcpy(static_cast<void*>(this), kInitialProbabilities, sizeof(Models));
}

}  // namespace adaptive
