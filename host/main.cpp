/*
 * Passes the command line to tamblet::run, whose result becomes the exit status.
 */
#include "app.h"

int main(int argc, char** argv) { return tamblet::run(argc, argv); }
