#pragma once

// The program's resources (icons, images, the licence text, the translation) are compiled
// into the foundation's static library, whose registration code the linker drops unless
// something refers to it. Whoever reads a ":/" path calls init() first.
namespace ProgramResources {

// Registers every resource file once; later calls return at once. Any thread, and before
// the application object exists (start-up loads the translation then).
void init();

} // namespace ProgramResources
