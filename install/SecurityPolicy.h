// The loader's code group in the runtime's machine security policy file.
#pragma once

enum PolicyMode { Check = 0, Add = 1, Remove = 2 };

// 0 when the policy holds what the mode asks for (also when nothing had to change), 1 when the run
// failed; every failure has been reported before it returns.
int UpdateSecurityPolicy(int mode);
