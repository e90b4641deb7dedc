/*
 * Gives the contexts their starting probabilities by walking the leading Bin fields as one flat
 * array.
 */
#include "codec/adaptive/AdaptiveModels.h"

#include "codec/adaptive/AdaptiveInitial.h"

namespace adaptive {

Models::Models(ModelSet models) : set(models)
{
    // Padding or an uncounted field before `set` would break the flat walk below.
    static_assert(offsetof(Models, set) == kContexts * sizeof(Bin), "the contexts come first");
    static_assert(std::size(kInitialProbabilities) == kFirstContexts, "one probability a context");
    static_assert(std::size(kMixedInitialProbabilities) == kContexts, "one probability a context");
    Bin* bins = Contexts();
    for (size_t i = 0; i < kContexts; ++i) {
        if (models == ModelSet::kMixed)
            SetMixed(bins[i], kMixedInitialProbabilities[i]);
        else if (i < kFirstContexts)
            bins[i].p = kInitialProbabilities[i];
    }
}

}  // namespace adaptive
