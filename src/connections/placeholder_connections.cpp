// Placeholder so the library exists before its first class lands.
namespace kvz_placeholder_connections { int unused() { return 0; } }
