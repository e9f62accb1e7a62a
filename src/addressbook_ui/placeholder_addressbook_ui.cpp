// Placeholder so the library exists before its first class lands.
namespace kvz_placeholder_addressbook_ui { int unused() { return 0; } }
