/* The floor of reading the configuration: every file named parsed with
 * libyaml's event API, nothing kept. */
#include <stdio.h>
#include <yaml.h>

int main(int argc, char** argv) {
    long events = 0;
    /* The event count runs across all files, so the one line printed is their total. With no
       arguments, it prints 0 events. */
    for (int i = 1; i < argc; ++i) {
        FILE* f = fopen(argv[i], "rb");
        if (f == NULL) {
            perror(argv[i]);
            return 1;
        }
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_file(&parser, f);
        for (int done = 0; !done;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) {
                fprintf(stderr, "%s: %s\n", argv[i], parser.problem);
                return 1;
            }
            /* The stream-end event is the last one. It is still counted and deleted before the
               loop stops. */
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
            ++events;
        }
        yaml_parser_delete(&parser);
        fclose(f);
    }
    printf("%ld events\n", events);
    return 0;
}
