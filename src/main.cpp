/*
 * Hands the arguments to dravnel::run, which does the work.
 */
#include "app/run.h"

int main(int argc, char** argv) { dravnel::run(argc, argv); }
