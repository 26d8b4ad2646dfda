// A shared library that is no component library: it has no factory.

extern "C" int BvTestNotAFactory()
{
    return 0;
}
