/*
 * Hands the arguments and version to `runApp`, whose result becomes the exit status.
 */
#include "app/shell/AppMain.h"

int main(int argc, char** argv) { return tolvane::app::runApp(argc, argv, TOLVANE_VERSION); }
