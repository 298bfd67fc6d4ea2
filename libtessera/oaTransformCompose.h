#pragma once

// Composition shared by the two transform classes: afterwards s maps p to
// s(t(p)). Products are formed in Wide and stored through narrow.
template <class Wide, class X, class Narrow>
void oaComposeTransform(X& s, const X& t, Narrow narrow)
{
    Wide na = Wide(s.a) * t.a + Wide(s.c) * t.b;
    Wide nb = Wide(s.b) * t.a + Wide(s.d) * t.b;
    Wide nc = Wide(s.a) * t.c + Wide(s.c) * t.d;
    Wide nd = Wide(s.b) * t.c + Wide(s.d) * t.d;
    Wide ntx = Wide(s.a) * t.tx + Wide(s.c) * t.ty + s.tx;
    Wide nty = Wide(s.b) * t.tx + Wide(s.d) * t.ty + s.ty;
    s.a = narrow(na);
    s.b = narrow(nb);
    s.c = narrow(nc);
    s.d = narrow(nd);
    s.tx = narrow(ntx);
    s.ty = narrow(nty);
}
