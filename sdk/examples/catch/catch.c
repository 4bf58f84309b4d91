/*
 * catch: balls fall from the sky; move the paddle to catch them. A caught
 * ball scores a point and beeps, a missed one costs one of three lives with
 * a low tone, and the balls come faster and more of them as the score grows.
 *
 *   Z / X or the arrow keys   move the paddle left / right
 *   Space                     start a game
 *
 * It shows hardware sprites (the paddle and the balls), a raster interrupt
 * handler in C that paces the game by the video frame, keys held down,
 * tones on two sound channels and the text console (score and messages).
 *
 *   sdk/kuvo-cc -o catch sdk/examples/catch/catch.c
 *   kuvoemu --dir catch
 *
 * Under `kuvoemu --headless --debug-ports` it also reports its events
 * (start, caught, missed, over) on standard output.
 */
#include <stdio.h>
#include <string.h>
#include <kuvo.h>

/* A video frame is 312 lines of 1024 clock cycles: at 33 MHz the picture
   is drawn about 100 times a second, and the game takes one step a frame. */
#define FPS          100

/* Picture coordinates: 0-399 across, 0-239 down. */
#define PADDLE_Y     226   /* the paddle's top line */
#define PADDLE_W     32
#define PADDLE_MAX   (KUVO_SCREEN_WIDTH - PADDLE_W)  /* its left edge at the right wall */
#define PADDLE_STEP  4     /* pixels a frame while a key is held */
#define GROUND_Y     232   /* console row 29 */
#define BALL_SIZE    12    /* the disc: lines 0-11, columns 2-13 of its sprite */
#define MAX_BALLS    3
#define FIXED        4     /* ball heights are kept in quarter pixels */

/* Sprites: 0 and 1 the two halves of the paddle, 2-4 the balls, each of
   them shown from the definition block of the same number. */
#define SPR_PADDLE   0
#define SPR_BALL     2

/* Sprite colours: palette entries from 16 up, above the console's sixteen. */
#define PAL_SPRITES  16
enum { SHINE = PAL_SPRITES, PADDLE_TOP, PADDLE_BODY, PADDLE_EDGE, BALL_COLOURS };
static const unsigned int sprite_colours[] = {
    KUVO_RGB(15, 15, 15),                        /* shine */
    KUVO_RGB(12, 14, 15), KUVO_RGB(4, 8, 15), KUVO_RGB(1, 3, 9),  /* paddle */
    KUVO_RGB(15, 3, 2),   KUVO_RGB(8, 1, 1),     /* red ball: body, rim */
    KUVO_RGB(15, 13, 1),  KUVO_RGB(9, 6, 0),     /* yellow */
    KUVO_RGB(3, 14, 3),   KUVO_RGB(1, 7, 1),     /* green */
};

static volatile unsigned char frames;  /* raster interrupts so far */

static unsigned int paddle_x;
static unsigned int ball_x[MAX_BALLS];
static int ball_y[MAX_BALLS];            /* top line x FIXED */
static unsigned char ball_wait[MAX_BALLS]; /* frames before it drops; 0: falling */
static unsigned int score, best;
static unsigned char lives;
static unsigned char tone_frames;        /* frames until the tone stops */
static unsigned int seed = 0xACE1;

/* At the start of line 256, just below the picture: a frame has been drawn. */
static void on_raster(void)
{
    frames++;
}

/* Waits for the next frame, then reads the keyboard and ends a tone that
   has played long enough. */
static void next_frame(void)
{
    unsigned char now = frames;
    while (frames == now)
        ;
    kuvo_keyboard_update();
    if (tone_frames && !--tone_frames) {
        kuvo_sound_stop(0);
        kuvo_sound_stop(1);
    }
}

/* A tone on channels 0 (left) and 1 (right) for a number of frames. */
static void beep(unsigned int hz, unsigned char length)
{
    kuvo_sound_tone(0, hz, 48);
    kuvo_sound_tone(1, hz, 48);
    tone_frames = length;
}

/* xorshift: a fixed start, so the same keys give the same game. */
static unsigned int rnd(void)
{
    seed ^= seed << 7;
    seed ^= seed >> 9;
    seed ^= seed << 8;
    return seed;
}

static const char BLANK_LINE[] = "                                                  ";

static void print_at(unsigned char x, unsigned char y, unsigned char ink, unsigned char paper, const char *s)
{
    kuvo_console_goto(x, y);
    kuvo_console_colour(ink, paper);
    while (*s)
        putchar(*s++);
}

/* n in decimal at the end of buf (room for 5 digits and the 0), padded on
   the left with spaces to width; returns where its text starts. */
static char *decimal(char *buf, unsigned int n, unsigned char width)
{
    char *p = buf + 5;
    *p = 0;
    do {
        *--p = '0' + n % 10;
        n /= 10;
    } while (n);
    while (p > buf + 5 - width)
        *--p = ' ';
    return p;
}

static void show_status(void)
{
    char buf[6];
    unsigned char i;
    print_at(18, 0, KUVO_BLACK, KUVO_LIGHT_CYAN, decimal(buf, score, 5));
    print_at(32, 0, KUVO_BLACK, KUVO_LIGHT_CYAN, decimal(buf, best, 5));
    kuvo_console_goto(46, 0);
    kuvo_console_colour(KUVO_LIGHT_RED, KUVO_LIGHT_CYAN);
    for (i = 0; i < 3; i++)
        putchar(i < lives ? '*' : ' ');
}

/* Clears the middle of the screen and prints up to three centred lines. */
static void message(const char *a, const char *b, const char *c)
{
    const char *lines[3];
    unsigned char i;
    lines[0] = a, lines[1] = b, lines[2] = c;
    for (i = 0; i < 3; i++) {
        print_at(0, 11 + 2 * i, KUVO_WHITE, KUVO_BLACK, BLANK_LINE);
        if (lines[i])
            print_at(25 - strlen(lines[i]) / 2, 11 + 2 * i, i ? KUVO_WHITE : KUVO_YELLOW, KUVO_BLACK, lines[i]);
    }
}

static void make_screen(void)
{
    unsigned char i, y;

    kuvo_console_init();
    kuvo_console_cursor(0);
    print_at(0, 0, KUVO_BLACK, KUVO_LIGHT_CYAN, BLANK_LINE);
    print_at(1, 0, KUVO_BLUE, KUVO_LIGHT_CYAN, "CATCH!");
    print_at(12, 0, KUVO_BLACK, KUVO_LIGHT_CYAN, "SCORE");
    print_at(27, 0, KUVO_BLACK, KUVO_LIGHT_CYAN, "BEST");
    print_at(40, 0, KUVO_BLACK, KUVO_LIGHT_CYAN, "LIVES");
    print_at(0, 29, KUVO_GREEN, KUVO_BROWN, BLANK_LINE);
    /* A sky of stars, clear of the message rows 11-15. */
    for (i = 0; i < 60; i++) {
        y = 2 + rnd() % 19;
        print_at(rnd() % 50, y < 10 ? y : y + 7, i & 3 ? KUVO_GREY : KUVO_LIGHT_GREY, KUVO_BLACK,
                 i & 7 ? "." : "+");
    }
    /* The console takes palette entries 0-15; the sprites' come after them. */
    kuvo_palette_load(PAL_SPRITES, sprite_colours, sizeof sprite_colours / sizeof sprite_colours[0]);
}

static void make_sprites(void)
{
    static unsigned char pixels[256];  /* one 16 x 16 definition, a byte a pixel */
    unsigned char i, x, y, half;
    int dx, dy, d;

    /* The paddle, 32 x 6 with rounded ends, in two halves: lines 10-15. */
    for (half = 0; half < 2; half++) {
        memset(pixels, 0, sizeof pixels);
        for (y = 10; y < 16; y++)
            for (x = 0; x < 16; x++) {
                if ((y == 10 || y == 15) && x == (half ? 15 : 0))
                    continue;
                pixels[16 * y + x] = y == 10 ? PADDLE_TOP : y == 15 ? PADDLE_EDGE : PADDLE_BODY;
            }
        kuvo_sprite_define(SPR_PADDLE + half, pixels, 16);
    }
    /* The balls: discs of 12 pixels with a dark rim and a shine. */
    for (i = 0; i < MAX_BALLS; i++) {
        memset(pixels, 0, sizeof pixels);
        for (y = 0; y < BALL_SIZE; y++)
            for (x = 2; x < 14; x++) {
                dx = 2 * x - 15, dy = 2 * y - 11;  /* from the centre, in half pixels */
                d = dx * dx + dy * dy;
                if (d > 144)
                    continue;
                if ((dx + 5) * (dx + 5) + (dy + 5) * (dy + 5) < 12)
                    pixels[16 * y + x] = SHINE;
                else
                    pixels[16 * y + x] = BALL_COLOURS + 2 * i + (d > 90);
            }
        kuvo_sprite_define(SPR_BALL + i, pixels, 16);
    }
    kuvo_sprites_on();
}

/* Sprite positions are frame coordinates: the picture starts at 96, 16. */
static void draw(unsigned char balls)
{
    unsigned char i;
    kuvo_sprite_set(SPR_PADDLE, KUVO_SCREEN_LEFT + paddle_x, KUVO_SCREEN_TOP + PADDLE_Y - 10, SPR_PADDLE, 16);
    kuvo_sprite_set(SPR_PADDLE + 1, KUVO_SCREEN_LEFT + paddle_x + 16, KUVO_SCREEN_TOP + PADDLE_Y - 10,
                    SPR_PADDLE + 1, 16);
    for (i = 0; i < MAX_BALLS; i++) {
        if (i < balls && !ball_wait[i])
            kuvo_sprite_set(SPR_BALL + i, KUVO_SCREEN_LEFT + ball_x[i], KUVO_SCREEN_TOP + ball_y[i] / FIXED,
                            SPR_BALL + i, 16);
        else
            kuvo_sprite_hide(SPR_BALL + i);
    }
}

/* A ball waits a little above the picture, then drops from a random place. */
static void new_ball(unsigned char i)
{
    ball_x[i] = rnd() % (KUVO_SCREEN_WIDTH - 16);
    ball_y[i] = -BALL_SIZE * FIXED;
    ball_wait[i] = FPS / 5 + rnd() % (FPS / 2);
}

/* Waits for Space, stirring the random numbers meanwhile. */
static void wait_for_space(void)
{
    while (kuvo_key_poll() >= 0)  /* forget keys typed before */
        ;
    for (;;) {
        next_frame();
        rnd();
        if (kuvo_key_poll() == ' ')
            return;
    }
}

static void play(void)
{
    unsigned char i, balls, speed;
    int bottom;

    score = 0;
    lives = 3;
    paddle_x = PADDLE_MAX / 2;
    for (i = 0; i < MAX_BALLS; i++)
        new_ball(i);
    message(0, 0, 0);
    show_status();
    kuvo_debug_puts("start\n");

    while (lives) {
        next_frame();
        while (kuvo_key_poll() >= 0)  /* the paddle goes by keys held, not typed */
            ;
        if (kuvo_key_held(KUVO_KEY_Z) || kuvo_key_held(KUVO_KEY_LEFT))
            paddle_x = paddle_x > PADDLE_STEP ? paddle_x - PADDLE_STEP : 0;
        if (kuvo_key_held(KUVO_KEY_X) || kuvo_key_held(KUVO_KEY_RIGHT))
            paddle_x = paddle_x < PADDLE_MAX - PADDLE_STEP ? paddle_x + PADDLE_STEP : PADDLE_MAX;

        /* Faster and more balls as the score grows. */
        speed = score < 18 ? 5 + score / 2 : 14;
        balls = score < 3 ? 1 : score < 10 ? 2 : 3;
        for (i = 0; i < balls; i++) {
            if (ball_wait[i]) {
                ball_wait[i]--;
                continue;
            }
            bottom = (ball_y[i] + speed) / FIXED + BALL_SIZE;
            if (ball_y[i] / FIXED + BALL_SIZE <= PADDLE_Y && bottom > PADDLE_Y &&
                ball_x[i] + 13 >= paddle_x && ball_x[i] + 2 < paddle_x + PADDLE_W) {
                score++;
                if (score > best)
                    best = score;
                beep(1319, FPS / 10);
                kuvo_debug_puts("caught\n");
                new_ball(i);
                show_status();
            } else if (bottom > GROUND_Y) {
                lives--;
                beep(165, FPS * 3 / 10);
                kuvo_debug_puts("missed\n");
                new_ball(i);
                show_status();
            } else {
                ball_y[i] += speed;
            }
        }
        draw(balls);
    }
    draw(0);
    beep(110, FPS * 8 / 10);
    kuvo_debug_puts("over\n");
}

int main(void)
{
    char line[32], buf[6];
    unsigned char i;

    make_screen();
    make_sprites();
    paddle_x = PADDLE_MAX / 2;
    lives = 3;
    draw(0);
    show_status();

    kuvo_raster_line(256);
    kuvo_irq_set(KUVO_IRQ_RASTER, on_raster);
    kuvo_ei();

    message("Catch the falling balls!", "Z / X or the arrow keys move the paddle", "Press Space to start");
    for (;;) {
        wait_for_space();
        play();
        strcpy(line, "You caught ");
        strcat(line, decimal(buf, score, 0));
        strcat(line, score == 1 ? " ball" : " balls");
        message("GAME OVER", line, "Press Space to play again");
        /* A second to see it before Space counts again. */
        for (i = 0; i < FPS; i++)
            next_frame();
    }
}
