// A bus peer for the application's routing tests, launched with quen_invoke.
//   request TEXT  sends TEXT as a request, then reports the answer it got as a
//                 reply "reply CATEGORY TEXT"
//   notify TEXT   sends a plain reply "note" first, then behaves as request TEXT
//   terminate     sends a terminate message to its parent
//   exit          leaves at once, so that the parent sees the peer go
// After its step it waits until the parent goes (or 10 s pass).
#include <quen/quen.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  int id = -1;
  if (quen_init(&argc, argv, &id) == 0) return 2;
  const int parent = quen_parent();
  if (parent < 0 || argc < 2) return 3;
  const std::string mode = argv[1];
  if (mode == "exit") return 0;
  if (mode == "terminate") {
    quen_send_msg(parent, QUEN_CAT_TERMINATE, "", 0);
  } else if ((mode == "request" || mode == "notify") && argc >= 3) {
    if (mode == "notify" && quen_send_msg(parent, QUEN_CAT_REPLY, "note", 0) == 0) return 8;
    const int length = static_cast<int>(std::strlen(argv[2]));
    if (quen_send_msg(parent, QUEN_CAT_REQUEST, argv[2], length) == 0) return 4;
    int category = 0;
    char text[QUEN_WAIT_BUFFER_SIZE] = {};
    char area[8];
    if (quen_wait(parent, &category, text, area, 8, 0) == 0) return 5;
    const std::string report = "reply " + std::to_string(category) + " " + text;
    if (quen_send_msg(parent, QUEN_CAT_REPLY, report.c_str(), 0) == 0) return 6;
  } else {
    return 7;
  }
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE] = {};
  char area[8];
  while (quen_wait(parent, &category, text, area, 8, 0) != 0 && category != QUEN_CAT_PEER_GONE) {
  }
  quen_deinit();
  return 0;
}
