/* Prints what the thumbnail tests check of a PNG: "WIDTH HEIGHT DISTINCT OPAQUE HASH", the
 * number of distinct RGBA values, of pixels with alpha 255, and a hash of the RGBA rows (the
 * pixels as a client decodes them, whatever chunks or compression the file has).
 * Usage: png_pixels FILE.png; exit 1 when it is no PNG that libpng reads. */
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int compare_u32(const void* a, const void* b) {
    uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: png_pixels FILE.png\n", stderr);
        return 2;
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1])) {
        fprintf(stderr, "png_pixels: %s: %s\n", argv[1], image.message);
        return 1;
    }
    image.format = PNG_FORMAT_RGBA;
    size_t count = (size_t)image.width * image.height;
    uint8_t* rgba = malloc(PNG_IMAGE_SIZE(image));
    uint32_t* values = malloc(count * sizeof *values);
    if (!rgba || !values || !png_image_finish_read(&image, NULL, rgba, 0, NULL)) {
        fprintf(stderr, "png_pixels: %s: %s\n", argv[1], image.message);
        return 1;
    }
    uint64_t hash = 14695981039346656037u; /* FNV-1a */
    size_t opaque = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = rgba + 4 * i;
        values[i] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        opaque += p[3] == 255;
        for (int k = 0; k < 4; ++k) hash = (hash ^ p[k]) * 1099511628211u;
    }
    qsort(values, count, sizeof *values, compare_u32);
    size_t distinct = count > 0;
    for (size_t i = 1; i < count; ++i) distinct += values[i] != values[i - 1];
    printf("%u %u %zu %zu %016llx\n", image.width, image.height, distinct, opaque, (unsigned long long)hash);
    free(rgba);
    free(values);
    return 0;
}
