#pragma once
// One step of an update per call: op 101/102 read the facts of image 1/2, op 0 brings the
// meter into its update mode, op 1..4 program image slot 1..4. 0 for success, 1 for failure.
int RunImageOp(const char* packagePath, const char* packageDir, int op);
