// The window module's bytes, compiled into the executable.
// TINGCHAO_WINDOW_MODULE is the path of the built module.
__asm__(
    ".pushsection .rodata\n"
    ".balign 64\n"
    ".globl tingchao_window_module\n"
    "tingchao_window_module:\n"
    ".incbin \"" TINGCHAO_WINDOW_MODULE
    "\"\n"
    ".globl tingchao_window_module_end\n"
    "tingchao_window_module_end:\n"
    ".popsection\n");
