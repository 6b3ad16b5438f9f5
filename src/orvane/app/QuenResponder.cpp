/*
 * Gives the responder interface its out-of-line virtual destructor definition.
 */
#include <orvane/app/QuenResponder.h>

namespace Orvane {

QuenResponder::~QuenResponder() = default;

}  // namespace Orvane
