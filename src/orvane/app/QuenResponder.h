#pragma once

#include <orvane/Export.h>
#include <quen/quen.h>

namespace Orvane {

/// Receives the bus messages of one connection. An application keeps at most one
/// responder per connection (App::setQuenResponder) and deletes it when the
/// connection is cleared.
class ORVANE_API QuenResponder {
 public:
  virtual ~QuenResponder();

  /// Handles one message. `text` is the NUL-terminated message in the callback's
  /// buffer: it may be modified and is valid only during the call. True means the
  /// message was dealt with; an unhandled request is answered negatively.
  virtual bool handleQuenMessage(int connection, QuenCatE category, char* text) = 0;
};

}  // namespace Orvane
