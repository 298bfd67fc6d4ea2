#include "oaModalRepetition.h"

void oaModalRepetition::clear()
{
    delete[] xSpaces;
    delete[] ySpaces;
    delete[] xDisps;
    delete[] yDisps;
    xSpaces = ySpaces = xDisps = yDisps = nullptr;
}
