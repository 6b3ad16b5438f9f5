/*
 * Gives every controller one shared, out-of-line virtual destructor definition.
 */
#include <orvane/app/Controller.h>

namespace Orvane::AppCtrl {

Controller::~Controller() = default;

}  // namespace Orvane::AppCtrl
