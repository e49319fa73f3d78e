// The version text of the tool and of the archives its library writes.
#pragma once

// "0.3" and a fixed build tag. Kept as a literal so that two builds of one
// commit write byte-identical archives.
#define HOX_VERSION "0.3 2026.12"
