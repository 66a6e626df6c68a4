/* The floor of starting the program: linked (by the bench) against the same
 * shared libraries, it prints one line. With LOAD_CURL defined it also loads
 * libcurl at run time and initialises it, as the commands that talk HTTP do. */
#include <stdio.h>
#ifdef LOAD_CURL
#include <dlfcn.h>
#endif

int main(void) {
#ifdef LOAD_CURL
    void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (curl == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    int (*init)(long) = (int (*)(long))dlsym(curl, "curl_global_init");
    if (init == NULL || init(3) != 0) return 1;
#endif
    puts("floor v0.1.1");
    return 0;
}
