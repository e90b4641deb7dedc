// Built with -mavx2 and called only after the CPU probe. It defines TransformLinesAvx2 and
// nothing that other files share.
#include "codec/adaptive/AdaptiveResidualLines.h"

namespace adaptive {

void TransformLinesAvx2(int log, int count, const double* basis, const double* in, double* out)
{
    FoldLines(log, count, basis, in, out);
}

}  // namespace adaptive
