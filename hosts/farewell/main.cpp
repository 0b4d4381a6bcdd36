#include "hosts/farewell/app.h"

// Like the original, the program never looks at its command line.
int main() {
  return app::Run();
}
