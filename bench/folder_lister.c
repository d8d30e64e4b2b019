// SPDX-License-Identifier: MIT
/* Lists the folders it is given, and nothing else: the least any program
 * pays to read them. bench/compare-peers measures it against the same
 * program given none, for what the kernel's listing alone costs.
 *
 *     folder_lister [FOLDER...]   (prints how many names each holds)
 */
#include <dirent.h>
#include <stdio.h>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        DIR *dir = opendir(argv[i]);
        if (!dir) {
            perror(argv[i]);
            return 1;
        }
        long names = 0;
        while (readdir(dir)) names++;
        closedir(dir);
        printf("%s\t%ld\n", argv[i], names);
    }
    return 0;
}
