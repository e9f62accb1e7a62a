// Stand-in peers land here (see peer classes in this folder).
namespace kvz_testpeers_placeholder {
int unused() {
    return 0;
}
} // namespace kvz_testpeers_placeholder
