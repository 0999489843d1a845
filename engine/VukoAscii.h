/* Comparisons that ignore the case of the ASCII letters A to Z only; every
 * other byte must be equal (keys of Vuko.cfg and of the format key store). */
#ifndef VUKO_ASCII_H
#define VUKO_ASCII_H

static inline char VukoAsciiToLower(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch;
}

/* Nonzero when pchText begins with pchPrefix (an equal text counts). */
static inline int VukoAsciiStartsWithNoCase(const char *pchText, const char *pchPrefix)
{
    for (; *pchPrefix; pchText++, pchPrefix++)
        if (VukoAsciiToLower(*pchText) != VukoAsciiToLower(*pchPrefix))
            return 0;
    return 1;
}

static inline int VukoAsciiEqualNoCase(const char *pchA, const char *pchB)
{
    for (; *pchA && *pchB; pchA++, pchB++)
        if (VukoAsciiToLower(*pchA) != VukoAsciiToLower(*pchB))
            return 0;
    return *pchA == *pchB;
}

#endif
