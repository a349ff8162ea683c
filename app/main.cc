/*
 * Passes the arguments and standard streams to Run, whose result becomes the exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return Run(argc, argv, stdout, stderr); }
