// Entry point of qv-scanner-engine. The command line is not accepted yet:
// every invocation is refused with exit code 2 until the engine's run loop exists.
int main() { return 2; }
