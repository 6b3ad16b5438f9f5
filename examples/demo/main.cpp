/*
 * Runs the demo application and exits with the status it returns.
 */
#include "DemoApp.h"

int main(int argc, char** argv) {
  Demo::DemoApp app(argc, argv);
  return app.main();
}
