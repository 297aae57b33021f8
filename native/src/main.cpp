// OrvexLine reads no command line: everything it needs comes from the
// environment, the install layout and the user's home directory.
#include "host/startup.h"

int main() { return orvex::run(); }
