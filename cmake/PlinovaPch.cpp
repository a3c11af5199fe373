// Compiles the shared precompiled header (cmake/PlinovaPch.h) once.
