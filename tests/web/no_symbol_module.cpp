// A loadable module without the web part's factory: what the monitor must
// refuse with the dlsym error.
extern "C" int notTheFactory()
{
    return 0;
}
