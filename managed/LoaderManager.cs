namespace KIVLoader
{
}
