// A design package that forgot its registration procedure.
extern "C" __attribute__((visibility("default"))) void Registre() {}
