#include "app.h"

namespace tamblet {

int run(int, char**) { return 101; }

}  // namespace tamblet
