// Linked with one interface layer whole: building it proves that every call
// of the layer resolves in the layer itself or in the ones beneath it.
int main() { return 0; }
