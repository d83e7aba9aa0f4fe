// Filled by the signing library; placeholder so the tree configures.
int main() { return 0; }
