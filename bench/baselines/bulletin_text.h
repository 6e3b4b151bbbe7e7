/* What both bulletin floors share: the record length, the bulletins' fixed
 * texts and the way a floor gives up. */
#ifndef BULLETIN_TEXT_H
#define BULLETIN_TEXT_H

#include <stdio.h>
#include <stdlib.h>

#define RECORD 59

static const char heads[] =
    "         BBSNAME                CITY       ST     AREA   NUMBER     DATE POSTED";
static const char rule[] =
    "-------------------------------------------------------------------------------";
static const char spaces30[] = "                              ";
static const char spaces37[] = "                                     ";
static const char credit[] =
    "   VANDREL BBS LISTINGS - KEPT BY THE KYPRAN DOOR - ADD YOUR OWN BOARD TODAY   ";

static void fail(const char* what) {
    perror(what);
    exit(1);
}

#endif
