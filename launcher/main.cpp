// Not written yet: the run sequence comes with the launcher.
int main() { return 1; }
