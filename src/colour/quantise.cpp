#include "colour/quantise.h"

#include "colour/lab.h"
#include "support/mem.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

struct QuantImage {
    struct Rows {
        const uint8_t *rgba;
        uint32_t       width, height;
        size_t         stride;
    } pictures[QUANT_MAX_PICTURES];
    int      count;
    uint64_t pixels;
};

namespace {

// The pixels an image may hold in all: the histogram takes 4 bytes for each.
constexpr uint64_t MAX_PIXELS = uint64_t{1} << 28;

// Above this many distinct colours, the choice works on cells of nearby
// colours (each its members' mean, weighted by their pixels) rather than on
// every colour; the final matching still sees every colour exactly.
// docs/decisions.md has the figures behind the number.
constexpr uint32_t WORK_LIMIT = 16384;
// Rounds of k-means after the first split; fewer when no colour moves.
constexpr int KMEANS_ROUNDS = 8;
// Rounds on every distinct colour once the palette is in bytes.
constexpr int FINAL_ROUNDS = 1;

// How much a colour counts in the choice: its pixels times their square root.
// The error that matters is the mean over the pixels, and a colour that covers
// a large area is worth an entry of its own more than its count alone says:
// with the plain count, the entries drift towards the many rare colours of
// edges and shading and the large areas come out a little off; with the
// count squared, the edges suffer (docs/decisions.md has the figures). The
// square root is exact in IEEE arithmetic, so every platform agrees.
double weight_of(uint32_t count)
{
    const double c = count;
    return c * std::sqrt(c);
}

uint32_t key_of(const uint8_t *pixel)
{
    return uint32_t{pixel[0]} << 16 | uint32_t{pixel[1]} << 8 | pixel[2];
}

Lab lab_of_key(uint32_t key)
{
    return col_lab_from_srgb(static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                             static_cast<uint8_t>(key));
}

double lab_axis(const Lab &lab, int axis)
{
    return axis == 0 ? lab.L : axis == 1 ? lab.a : lab.b;
}

// The nearest of a set of colours in CIELAB, the lower index on a tie. The
// colours are kept in order of lightness, and a search walks out from the
// query's own lightness until the lightness difference alone exceeds the
// best found: whatever the walk's start or a hint, the answer is the same.
class Nearest {
  public:
    explicit Nearest(const std::vector<Lab> &colours) : labs_(colours)
    {
        order_.resize(colours.size());
        for (uint32_t i = 0; i < order_.size(); ++i)
            order_[i] = i;
        std::sort(order_.begin(), order_.end(), [&](uint32_t x, uint32_t y) {
            const double lx = colours[x].L, ly = colours[y].L;
            return lx < ly || (lx == ly && x < y);
        });
        lightness_.resize(order_.size());
        for (uint32_t i = 0; i < order_.size(); ++i)
            lightness_[i] = colours[order_[i]].L;
    }

    // hint: an index whose distance bounds the search from the start, or -1.
    uint32_t find(const Lab &query, int64_t hint, double *distance = nullptr) const
    {
        double   best = 1e300;
        uint32_t found = 0;
        if (hint >= 0) {
            found = static_cast<uint32_t>(hint);
            best = col_delta_e76_squared(query, labs_[found]);
        }
        const size_t start =
            std::lower_bound(lightness_.begin(), lightness_.end(), query.L) - lightness_.begin();
        const auto consider = [&](size_t at) {
            const uint32_t index = order_[at];
            const double   d = col_delta_e76_squared(query, labs_[index]);
            if (d < best || (d == best && index < found)) {
                best = d;
                found = index;
            }
        };
        for (size_t at = start; at < order_.size(); ++at) {
            const double dl = lightness_[at] - query.L;
            if (dl * dl > best)
                break;
            consider(at);
        }
        for (size_t at = start; at-- > 0;) {
            const double dl = query.L - lightness_[at];
            if (dl * dl > best)
                break;
            consider(at);
        }
        if (distance)
            *distance = best;
        return found;
    }

  private:
    std::vector<Lab>      labs_;
    std::vector<uint32_t> order_;
    std::vector<double>   lightness_;
};

// The distinct colours of the image's counted pixels, in increasing order of
// their 0xRRGGBB key, and how many pixels have each.
struct Histogram {
    std::vector<uint32_t> keys;
    std::vector<uint32_t> counts;
};

Histogram count_colours(const QuantImage &image, bool transparent)
{
    std::vector<uint32_t> keys;
    keys.reserve(static_cast<size_t>(image.pixels));
    for (int p = 0; p < image.count; ++p) {
        const QuantImage::Rows &rows = image.pictures[p];
        for (uint32_t y = 0; y < rows.height; ++y) {
            const uint8_t *pixel = rows.rgba + y * rows.stride;
            for (uint32_t x = 0; x < rows.width; ++x, pixel += 4)
                if (!transparent || pixel[3] >= COL_ALPHA_OPAQUE)
                    keys.push_back(key_of(pixel));
        }
    }
    // Two passes of a radix sort on 12 bits each: linear in the pixels.
    std::vector<uint32_t> other(keys.size());
    std::vector<uint32_t> offsets(4097);
    for (int shift = 0; shift < 24; shift += 12) {
        std::fill(offsets.begin(), offsets.end(), 0);
        for (uint32_t key : keys)
            ++offsets[((key >> shift) & 4095) + 1];
        for (size_t i = 1; i < offsets.size(); ++i)
            offsets[i] += offsets[i - 1];
        for (uint32_t key : keys)
            other[offsets[(key >> shift) & 4095]++] = key;
        keys.swap(other);
    }
    Histogram histogram;
    for (size_t i = 0; i < keys.size();) {
        size_t end = i + 1;
        while (end < keys.size() && keys[end] == keys[i])
            ++end;
        histogram.keys.push_back(keys[i]);
        histogram.counts.push_back(static_cast<uint32_t>(end - i));
        i = end;
    }
    return histogram;
}

// What the choice works on: points in CIELAB with a weight (their pixels),
// and for each distinct colour the point it belongs to.
struct Points {
    std::vector<Lab>      labs;
    std::vector<double>   weights;
    std::vector<uint32_t> of_colour;
};

Points make_points(const Histogram &histogram, const std::vector<Lab> &labs)
{
    const size_t n = histogram.keys.size();
    Points       points;
    points.of_colour.resize(n);
    if (n <= WORK_LIMIT) {
        points.labs = labs;
        for (uint32_t count : histogram.counts)
            points.weights.push_back(weight_of(count));
        for (uint32_t i = 0; i < n; ++i)
            points.of_colour[i] = i;
        return points;
    }
    // Cells of 2^shift levels a channel, the finest that leave no more than
    // the limit; a cell's point is in order of its first colour's key.
    std::vector<uint32_t> cell_point;
    for (int shift = 1; shift < 8; ++shift) {
        const int bits = 8 - shift;
        cell_point.assign(size_t{1} << (3 * bits), UINT32_MAX);
        uint32_t cells = 0;
        for (size_t i = 0; i < n && cells <= WORK_LIMIT; ++i) {
            const uint32_t key = histogram.keys[i];
            const uint32_t cell = ((key >> 16) >> shift) << (2 * bits) |
                                  (((key >> 8) & 255) >> shift) << bits | ((key & 255) >> shift);
            if (cell_point[cell] == UINT32_MAX)
                cell_point[cell] = cells++;
            points.of_colour[i] = cell_point[cell];
        }
        if (cells <= WORK_LIMIT) {
            points.labs.assign(cells, Lab{0, 0, 0});
            points.weights.assign(cells, 0.0);
            break;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t point = points.of_colour[i];
        const double   w = weight_of(histogram.counts[i]);
        points.weights[point] += w;
        points.labs[point].L += w * labs[i].L;
        points.labs[point].a += w * labs[i].a;
        points.labs[point].b += w * labs[i].b;
    }
    for (size_t p = 0; p < points.labs.size(); ++p) {
        points.labs[p].L /= points.weights[p];
        points.labs[p].a /= points.weights[p];
        points.labs[p].b /= points.weights[p];
    }
    return points;
}

// Weighted sums of a set of points: its mean, and its squared error about
// the mean, which is sum w |x|^2 - |sum w x|^2 / W.
struct Sums {
    double w = 0, s[3] = {0, 0, 0}, q = 0;

    void add(const Lab &lab, double weight)
    {
        w += weight;
        s[0] += weight * lab.L;
        s[1] += weight * lab.a;
        s[2] += weight * lab.b;
        q += weight * (lab.L * lab.L + lab.a * lab.a + lab.b * lab.b);
    }
    double error() const
    {
        return w > 0 ? std::max(0.0, q - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / w) : 0.0;
    }
    Lab mean() const { return Lab{s[0] / w, s[1] / w, s[2] / w}; }
};

// A box of the first split: a run of each of the three orders of points (by
// L, by a, by b), which hold the same points from begin to end.
struct Box {
    uint32_t begin, end;
    Sums     sums;
};

struct Orders {
    std::vector<uint32_t> by[3];
    std::vector<uint8_t>  low; // for each point, whether a split put it in the low half
    std::vector<uint32_t> spare;
};

Orders make_orders(const Points &points)
{
    Orders     orders;
    const auto n = static_cast<uint32_t>(points.labs.size());
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<uint32_t> &order = orders.by[axis];
        order.resize(n);
        for (uint32_t i = 0; i < n; ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
            const double vx = lab_axis(points.labs[x], axis), vy = lab_axis(points.labs[y], axis);
            return vx < vy || (vx == vy && x < y);
        });
    }
    orders.low.resize(n);
    orders.spare.resize(n);
    return orders;
}

// Splits the box, along whichever axis and at whichever place leaves the least
// error in its two halves (the variance-minimising cut of Wu's method, taken
// on the points themselves rather than on a grid). Each order is kept sorted
// in both halves by a stable partition, so no split sorts again. 0 when the
// box holds one point.
int split_box(const Points &points, Orders *orders, const Box &box, Box *low, Box *high)
{
    if (box.end - box.begin < 2)
        return 0;
    int      best_axis = 0;
    uint32_t best_cut = box.begin + 1;
    double   best_error = 1e300;
    for (int axis = 0; axis < 3; ++axis) {
        const std::vector<uint32_t> &order = orders->by[axis];
        Sums                         left;
        for (uint32_t i = box.begin; i + 1 < box.end; ++i) {
            left.add(points.labs[order[i]], points.weights[order[i]]);
            Sums right;
            right.w = box.sums.w - left.w;
            for (int c = 0; c < 3; ++c)
                right.s[c] = box.sums.s[c] - left.s[c];
            right.q = box.sums.q - left.q;
            const double error = left.error() + right.error();
            if (error < best_error) {
                best_axis = axis;
                best_cut = i + 1;
                best_error = error;
            }
        }
    }
    const std::vector<uint32_t> &split = orders->by[best_axis];
    for (uint32_t i = box.begin; i < box.end; ++i)
        orders->low[split[i]] = i < best_cut;
    for (int axis = 0; axis < 3; ++axis) {
        if (axis == best_axis)
            continue;
        std::vector<uint32_t> &order = orders->by[axis];
        uint32_t               put_low = box.begin, put_high = 0;
        for (uint32_t i = box.begin; i < box.end; ++i) {
            const uint32_t point = order[i];
            if (orders->low[point])
                order[put_low++] = point;
            else
                orders->spare[put_high++] = point;
        }
        std::copy(orders->spare.begin(), orders->spare.begin() + put_high, order.begin() + put_low);
    }
    // The sums of the halves again from their points, so that no error of the
    // subtraction above carries into the next split.
    low->begin = box.begin;
    low->end = best_cut;
    high->begin = best_cut;
    high->end = box.end;
    low->sums = Sums();
    high->sums = Sums();
    for (uint32_t i = box.begin; i < box.end; ++i)
        (i < best_cut ? low : high)->sums.add(points.labs[split[i]], points.weights[split[i]]);
    return 1;
}

// The first palette: boxes split, the one of most error first, until there
// are as many as colours (or no box can be split).
std::vector<Lab> split_points(const Points &points, uint32_t colours,
                              std::vector<uint32_t> *cluster)
{
    Orders           orders = make_orders(points);
    const auto       n = static_cast<uint32_t>(points.labs.size());
    std::vector<Box> boxes(1);
    boxes[0].begin = 0;
    boxes[0].end = n;
    for (uint32_t i = 0; i < n; ++i)
        boxes[0].sums.add(points.labs[i], points.weights[i]);
    while (boxes.size() < colours) {
        size_t worst = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].end - boxes[i].begin > 1 &&
                (worst == boxes.size() || boxes[i].sums.error() > boxes[worst].sums.error()))
                worst = i;
        Box low{}, high{};
        if (worst == boxes.size() || !split_box(points, &orders, boxes[worst], &low, &high))
            break;
        boxes[worst] = low;
        boxes.push_back(high);
    }
    std::vector<Lab> centres;
    cluster->resize(n);
    for (uint32_t b = 0; b < boxes.size(); ++b) {
        centres.push_back(boxes[b].sums.mean());
        for (uint32_t i = boxes[b].begin; i < boxes[b].end; ++i)
            (*cluster)[orders.by[0][i]] = b;
    }
    return centres;
}

// Lloyd's rounds: every point to its nearest centre, every centre to the
// mean of its points. A centre left with no point takes the point that is
// worst served, so that no colour of the palette goes to waste.
void refine(const std::vector<Lab> &labs, const std::vector<double> &weights,
            std::vector<Lab> *centres, std::vector<uint32_t> *cluster, int rounds)
{
    const size_t        k = centres->size();
    std::vector<double> distance(labs.size());
    for (int round = 0; round < rounds; ++round) {
        const Nearest nearest(*centres);
        bool          moved = false;
        for (size_t p = 0; p < labs.size(); ++p) {
            const uint32_t c = nearest.find(labs[p], (*cluster)[p], &distance[p]);
            moved = moved || c != (*cluster)[p];
            (*cluster)[p] = c;
        }
        if (!moved && round > 0)
            break;
        std::vector<Sums> sums(k);
        for (size_t p = 0; p < labs.size(); ++p)
            sums[(*cluster)[p]].add(labs[p], weights[p]);
        std::vector<bool> taken(labs.size(), false);
        for (size_t c = 0; c < k; ++c) {
            if (sums[c].w > 0) {
                (*centres)[c] = sums[c].mean();
                continue;
            }
            size_t worst = labs.size();
            for (size_t p = 0; p < labs.size(); ++p)
                if (!taken[p] && (worst == labs.size() ||
                                  weights[p] * distance[p] > weights[worst] * distance[worst]))
                    worst = p;
            if (worst == labs.size())
                continue;
            taken[worst] = true;
            (*centres)[c] = labs[worst];
        }
    }
}

// The light of a CIELAB colour: the inverse of col_lab_from_linear, close
// enough to start the search for the best bytes.
void linear_from_lab(const Lab &lab, double light[3])
{
    const auto f_inverse = [](double f) {
        constexpr double DELTA = 6.0 / 29.0;
        return f > DELTA ? f * f * f : 3.0 * DELTA * DELTA * (f - 4.0 / 29.0);
    };
    const double fy = (lab.L + 16.0) / 116.0;
    const double x = 0.95047 * f_inverse(fy + lab.a / 500.0);
    const double y = f_inverse(fy);
    const double z = 1.08883 * f_inverse(fy - lab.b / 200.0);
    light[0] = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    light[1] = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    light[2] = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
}

// The sRGB bytes whose CIELAB is nearest the centre: from the rounded
// inverse, steps to a better neighbour (one byte up or down in any channel)
// while there is one. The squared error of a cluster about a colour is its
// error about the mean plus its weight times the colour's distance from the
// mean, so the nearest bytes to the mean are the best bytes for the cluster.
uint32_t bytes_of(const Lab &centre)
{
    double light[3];
    linear_from_lab(centre, light);
    int rgb[3];
    for (int c = 0; c < 3; ++c)
        rgb[c] = col_srgb_from_linear(light[c]);
    const auto distance = [&](const int *at) {
        return col_delta_e76_squared(centre, col_lab_from_srgb(static_cast<uint8_t>(at[0]),
                                                               static_cast<uint8_t>(at[1]),
                                                               static_cast<uint8_t>(at[2])));
    };
    double best = distance(rgb);
    for (int step = 0; step < 16; ++step) {
        int  next[3] = {rgb[0], rgb[1], rgb[2]};
        bool better = false;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dg = -1; dg <= 1; ++dg)
                for (int db = -1; db <= 1; ++db) {
                    const int at[3] = {rgb[0] + dr, rgb[1] + dg, rgb[2] + db};
                    if (std::min({at[0], at[1], at[2]}) < 0 ||
                        std::max({at[0], at[1], at[2]}) > 255)
                        continue;
                    const double d = distance(at);
                    if (d < best) {
                        best = d;
                        std::copy(at, at + 3, next);
                        better = true;
                    }
                }
        if (!better)
            break;
        std::copy(next, next + 3, rgb);
    }
    return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]);
}

void put_colour(uint8_t *palette, int index, uint32_t key)
{
    palette[3 * index] = static_cast<uint8_t>(key >> 16);
    palette[3 * index + 1] = static_cast<uint8_t>(key >> 8);
    palette[3 * index + 2] = static_cast<uint8_t>(key);
}

constexpr uint32_t KNOWN = 1u << 24;

uint32_t hash_slot(uint32_t key, uint32_t mask)
{
    return (key * 2654435761u >> 8) & mask;
}

// Ends an object made by placement new in a block of mem_alloc; null is
// accepted.
template <typename T> void destroy(T *object)
{
    if (!object)
        return;
    object->~T();
    mem_free(object);
}

bool rows_sound(const uint8_t *rgba, uint32_t width, uint32_t height, size_t row_stride)
{
    return rgba && width > 0 && height > 0 && row_stride / 4 >= width;
}

} // namespace

struct QuantResult {
    uint8_t        palette[PAL_SIZE] = {};
    uint16_t       chosen = 0;
    bool           transparent = false;
    ColSettingsPtr settings;
    // The image's own colours and the entries the choice gave them, which
    // are those col_match gives (the nearest of the same entries, the lower
    // index on a tie): mapping the image itself then costs a look-up a
    // pixel. Open addressing on the key with KNOWN set; 0 is an empty slot.
    std::vector<uint32_t> known;
    std::vector<uint8_t>  entries;
    uint32_t              mask = 0;

    // The entry of an image's colour, or -1 for a colour it does not hold.
    int lookup(uint32_t key) const
    {
        for (uint32_t slot = hash_slot(key, mask);; slot = (slot + 1) & mask) {
            if (known[slot] == (key | KNOWN))
                return entries[slot];
            if (known[slot] == 0)
                return -1;
        }
    }
};

QuantImage *quant_image_new(const uint8_t *rgba, uint32_t width, uint32_t height, size_t row_stride)
{
    if (!rows_sound(rgba, width, height, row_stride) || uint64_t{width} * height > MAX_PIXELS)
        return nullptr;
    auto *image = new (mem_alloc(sizeof(QuantImage))) QuantImage();
    image->pictures[0] = {rgba, width, height, row_stride};
    image->count = 1;
    image->pixels = uint64_t{width} * height;
    return image;
}

int quant_image_add(QuantImage *image, const uint8_t *rgba, uint32_t width, uint32_t height,
                    size_t row_stride)
{
    if (!image || image->count >= QUANT_MAX_PICTURES ||
        !rows_sound(rgba, width, height, row_stride) ||
        image->pixels + uint64_t{width} * height > MAX_PIXELS)
        return 0;
    image->pictures[image->count++] = {rgba, width, height, row_stride};
    image->pixels += uint64_t{width} * height;
    return 1;
}

void quant_image_free(QuantImage *image)
{
    destroy(image);
}

namespace {

// The entries' colours for a histogram of more distinct colours than slots,
// and the entry of each of its colours.
std::vector<uint32_t> choose_colours(const Histogram &histogram, uint32_t slots,
                                     std::vector<uint32_t> *entry_of)
{
    const size_t     n = histogram.keys.size();
    std::vector<Lab> labs(n);
    for (size_t i = 0; i < n; ++i)
        labs[i] = lab_of_key(histogram.keys[i]);
    const Points          points = make_points(histogram, labs);
    std::vector<uint32_t> cluster;
    std::vector<Lab>      centres = split_points(points, slots, &cluster);
    refine(points.labs, points.weights, &centres, &cluster, KMEANS_ROUNDS);
    // The last rounds on every colour itself, with the centres as bytes: the
    // error that counts is to the colours the palette will hold.
    entry_of->resize(n);
    for (size_t i = 0; i < n; ++i)
        (*entry_of)[i] = cluster[points.of_colour[i]];
    std::vector<double> weights;
    for (uint32_t count : histogram.counts)
        weights.push_back(weight_of(count));
    std::vector<uint32_t> keys(centres.size());
    for (int round = 0;; ++round) {
        std::vector<Lab> byte_labs;
        for (size_t c = 0; c < centres.size(); ++c) {
            keys[c] = bytes_of(centres[c]);
            byte_labs.push_back(lab_of_key(keys[c]));
        }
        const Nearest nearest(byte_labs);
        for (size_t i = 0; i < n; ++i)
            (*entry_of)[i] = nearest.find(labs[i], (*entry_of)[i]);
        if (round == FINAL_ROUNDS)
            return keys;
        std::vector<Sums> sums(centres.size());
        for (size_t i = 0; i < n; ++i)
            sums[(*entry_of)[i]].add(labs[i], weights[i]);
        for (size_t c = 0; c < centres.size(); ++c)
            if (sums[c].w > 0)
                centres[c] = sums[c].mean();
    }
}

} // namespace

QuantResult *quant_quantise(const QuantSettings &settings, const QuantImage *image)
{
    if (!image || settings.colours < (settings.transparent ? 2 : 1) || settings.colours > 256)
        return nullptr;
    const uint32_t        slots = settings.transparent ? settings.colours - 1u : settings.colours;
    const Histogram       histogram = count_colours(*image, settings.transparent);
    const size_t          n = histogram.keys.size();
    std::vector<uint32_t> entry_of(n), chosen_keys;
    if (n <= slots) {
        // Few enough colours: each its own entry, exactly.
        chosen_keys = histogram.keys;
        for (uint32_t i = 0; i < n; ++i)
            entry_of[i] = i;
    } else {
        chosen_keys = choose_colours(histogram, slots, &entry_of);
    }

    auto *result = new (mem_alloc(sizeof(QuantResult))) QuantResult();
    for (size_t e = 0; e < chosen_keys.size(); ++e)
        put_colour(result->palette, static_cast<int>(e), chosen_keys[e]);
    if (settings.transparent)
        std::copy(QUANT_TRANSPARENT_RGB, QUANT_TRANSPARENT_RGB + 3,
                  result->palette + 3 * COL_TRANSPARENT);
    result->chosen = static_cast<uint16_t>(chosen_keys.size());
    result->transparent = settings.transparent;
    // The entries past those chosen are black and may be matched as black:
    // that happens only where no chosen entry is as near, and then black is
    // the nearer colour.
    result->settings.reset(
        col_settings_new(result->palette, false, ColFullBright::all, ColDither::none));
    uint32_t size = 16;
    while (size < 2 * n)
        size *= 2;
    result->mask = size - 1;
    result->known.assign(size, 0);
    result->entries.assign(size, 0);
    for (size_t i = 0; i < n; ++i) {
        uint32_t slot = hash_slot(histogram.keys[i], result->mask);
        while (result->known[slot] != 0)
            slot = (slot + 1) & result->mask;
        result->known[slot] = histogram.keys[i] | KNOWN;
        result->entries[slot] = static_cast<uint8_t>(entry_of[i]);
    }
    return result;
}

const Palette *quant_palette(const QuantResult *result)
{
    return result ? result->palette : nullptr;
}

uint16_t quant_colours(const QuantResult *result)
{
    return result ? result->chosen : 0;
}

const ColSettings *quant_settings(const QuantResult *result)
{
    return result ? result->settings.get() : nullptr;
}

int quant_remap(const QuantResult *result, const uint8_t *rgba, uint32_t width, uint32_t height,
                size_t row_stride, uint8_t *indices)
{
    if (!result || !indices || !rows_sound(rgba, width, height, row_stride))
        return 0;
    // Made at the first colour the image does not hold: mapping the image
    // itself needs none.
    ColCachePtr cache;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *pixel = rgba + y * row_stride;
        uint8_t       *out = indices + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x, pixel += 4) {
            if (result->transparent && pixel[3] < COL_ALPHA_OPAQUE) {
                out[x] = static_cast<uint8_t>(COL_TRANSPARENT);
                continue;
            }
            const int known = result->lookup(key_of(pixel));
            if (known >= 0) {
                out[x] = static_cast<uint8_t>(known);
                continue;
            }
            if (!cache)
                cache.reset(col_cache_new());
            out[x] = col_match(result->settings.get(), cache.get(), pixel[0], pixel[1], pixel[2],
                               result->transparent);
        }
    }
    return 1;
}

void quant_result_free(QuantResult *result)
{
    destroy(result);
}
