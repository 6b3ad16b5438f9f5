/*
 * Relays the incoming pointer uncopied, so the message must outlive the nested delivery.
 */
#include <orvane/logs/Pipeline.h>

namespace Orvane::Logs {

Pipeline::Pipeline(Listener* target) { addListener(target); }

Pipeline::~Pipeline() = default;

void Pipeline::receive(Broadcaster*, Msg* msg) { broadcast(msg); }

}  // namespace Orvane::Logs
